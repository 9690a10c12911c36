/*
 * Takes a description file chosen by the operator and puts its names, tips, divides and ranges on
 * the main window's controls. OnLoadDescriptions asks for the file and shows a DescriptionError as
 * a message; LoadDescriptions hands the path to LoadDescriptionFile together with a
 * WindowDescriptionTarget, whose overrides forward each step to the window. The target buffers
 * nothing, so the steps taken before a failure stay on the controls. Controls the window does not
 * have are passed over in most steps instead of ending the load.
 */
#include "app/brisko_dlg.h"

#include "app/plot_window.h"
#include "controls/dig_gate.h"
#include "controls/num_spin_ctrl.h"
#include "descriptions/description_loader.h"
#include "resources/resource_ids.h"
#include "ui/tooltips.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QSlider>

#include <filesystem>

namespace {

QString Text(std::u16string_view s)
{
    // The length goes along because a view need not end in a zero; fromUtf16 copies, so the result
    // does not depend on the view's lifetime.
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

// The main window as the loader sees it: each step lands on the controls it names.
class WindowDescriptionTarget final : public DescriptionTarget {
public:
    explicit WindowDescriptionTarget(CBriskoDlg& dlg)
        : m_dlg(dlg)
    {
    }

    void ActivateTips(bool active) override
    {
        if (ui::ToolTips* tips = m_dlg.ToolTipControl())
            tips->Activate(active);
    }
    void SetInputBit(int port, int bit, std::u16string_view name, std::u16string_view tip) override
    {
        SetBit(m_dlg.InputGate(port), bit, name, tip);
    }
    void SetOutputBit(int port, int bit, std::u16string_view name, std::u16string_view tip) override
    {
        SetBit(m_dlg.OutputGate(port), bit, name, tip);
    }
    void SetAnalogInput(int channel, std::u16string_view name, std::u16string_view tip) override
    {
        // The label shows the name, while NameAnalogInput gets the tip's text. Label, value and
        // bar ids each run on by channel, so one offset finds all three.
        m_dlg.SetItemText(ids::IDC_AI_LABEL0 + channel, Text(name));
        m_dlg.NameAnalogInput(channel, Text(tip));
        AddTool(ids::IDC_AI_LABEL0 + channel, tip);
        AddTool(ids::IDC_AI_VALUE0 + channel, tip);
        AddTool(ids::IDC_AI_BAR0 + channel, tip);
    }
    void SetAnalogOutput(int channel, std::u16string_view name, std::u16string_view tip) override
    {
        m_dlg.SetItemText(ids::IDC_AO_LABEL0 + channel, Text(name));
        m_dlg.NameAnalogOutput(channel, Text(tip));
        AddTool(ids::IDC_AO_LABEL0 + channel, tip);
        AddTool(ids::IDC_AO_SLIDER0 + channel, tip);
    }
    void SetAIDivide(int32_t divide) override { m_dlg.SetAIDivide(divide); }
    void SetAODivide(int32_t divide) override { m_dlg.SetAODivide(divide); }
    int32_t AODivide() const override { return m_dlg.AODivide(); }
    std::u16string AoEditText(int channel) const override
    {
        const QLineEdit* edit = m_dlg.AoEdit(channel);
        // A channel without an edit box reads as empty text, the same as an empty box.
        return edit ? edit->text().toStdU16String() : std::u16string();
    }
    void SetAoEditText(int channel, std::u16string_view text) override
    {
        // setText notifies the edit change, whose handler writes the new value to the board.
        if (QLineEdit* edit = m_dlg.AoEdit(channel))
            edit->setText(Text(text));
    }
    void SetAoRangeStep(int channel, double lower, double upper, double step) override
    {
        if (CNumSpinCtrl* spin = m_dlg.AoSpin(channel))
            spin->SetRangeStep(lower, upper, step);
    }
    void SetTwiDeviceName(int device, std::u16string_view name) override
    {
        m_dlg.SetItemText(ids::IDC_TWI_DEVICE0 + device, Text(name));
    }

private:
    void SetBit(CDigGate* gate, int bit, std::u16string_view name, std::u16string_view tip)
    {
        if (!gate)
            return;
        // The name is set even when there is no tooltip control; just the tip depends on one.
        gate->SetBitName(bit, Text(name));
        if (ui::ToolTips* tips = m_dlg.ToolTipControl())
            gate->AddBitTip(bit, *tips, Text(tip));
    }
    void AddTool(int id, std::u16string_view tip)
    {
        ui::ToolTips* tips = m_dlg.ToolTipControl();
        // Both the control and the tooltip object must be there; lacking either, the tip is
        // dropped.
        if (QWidget* w = m_dlg.Item(id); w && tips)
            tips->AddTool(w, Text(tip));
    }

    // A plain reference: the target must not outlive the window. LoadDescriptions makes it on the
    // stack for a single load.
    CBriskoDlg& m_dlg;
};

} // namespace

void CBriskoDlg::LoadDescriptions(const std::u16string& path)
{
    WindowDescriptionTarget target(*this);
    // File names go to the system in its own encoding, as the file dialog read them.
    const QByteArray native = QFile::encodeName(QString::fromStdU16String(path));
    // The plot names its channels as the window does, also after a load that failed halfway.
    struct RenamePlot {
        CBriskoDlg& dlg;
        // A destructor, so that it runs on a normal return and while an exception from the loader
        // unwinds alike. Plot() gives null when there is no plot to rename.
        ~RenamePlot()
        {
            if (CPlotWindow* plot = dlg.Plot())
                plot->RefreshNames();
        }
    } rename{*this};
    LoadDescriptionFile(std::filesystem::path(native.toStdString()), target);
}

void CBriskoDlg::OnLoadDescriptions()
{
    QFileDialog dialog(this, QString(), QDir::currentPath());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList filters{QStringLiteral("XML files (*.xml)"), QStringLiteral("All files (*.*)")};
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.front());
    // A cancelled dialog leaves the names in use as they are.
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return;
    try {
        LoadDescriptions(files.front().toStdU16String());
    } catch (const DescriptionError& e) {
        // The message goes in without a length, so it must end in a zero.
        ShowError(QString::fromUtf16(e.message), QString(), false, QString::fromStdU16String(e.detail));
    }
}

// The input displays while their values are old: between the end of a connection and the first
// answer of the next one they take the colours of the disabled palette, and nothing else about
// them changes (tooltips, focus and input stay as they are).
#include "app/brisko_dlg.h"

#include "controls/dig_gate.h"
#include "resources/resource_ids.h"

#include <QPalette>
#include <QSlider>

namespace {

constexpr int kAiCount = 24;

QPalette StalePalette(const QWidget& widget)
{
    QPalette p = widget.palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (int role = 0; role < QPalette::NColorRoles; ++role)
            p.setBrush(group, QPalette::ColorRole(role), p.brush(QPalette::Disabled, QPalette::ColorRole(role)));
    return p;
}

} // namespace

void CBriskoDlg::SetInputsStale(bool stale)
{
    if (stale == m_stale)
        return;
    m_stale = stale;
    std::vector<QWidget*> displays(std::begin(m_inGates), std::end(m_inGates));
    for (int k = 0; k < kAiCount; ++k) {
        displays.push_back(AiBar(k));
        displays.push_back(Item(ids::IDC_AI_VALUE0 + k));
    }
    for (int id : {ids::IDC_RTC_TIME, ids::IDC_CALIBRATION, ids::IDC_COMM_STATE, ids::IDC_XBUS_STATE, ids::IDC_TWI_STATE})
        displays.push_back(Item(id));
    for (QWidget* w : displays) {
        if (!w)
            continue;
        // An empty palette sets no role: the widget inherits every colour again.
        w->setPalette(stale ? StalePalette(*w) : QPalette());
    }
}

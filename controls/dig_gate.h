#pragma once
// CDigGate: one 8-bit port as eight framed, captioned cells. Cell 0 is the leftmost and
// carries bit 7; cell i carries bit 7 - i. A gate with a callback is an output gate: clicks
// toggle the requested (pending) bits and report them, the picture follows ConfirmPending.
// An output gate also takes the keyboard focus: Left, Right, Home and End choose a cell, which
// shows a dotted mark, and Space toggles it as a click does. Each cell is a check box to
// accessibility tools, named by its caption or by the gate's name and its bit.
#include <QImage>
#include <QFont>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>

namespace ui {
class ToolTips;
}

class CDigGate;

// Called synchronously from the click handling and from Invert with the packed pending byte.
using DigGateCallback = void (*)(CDigGate* gate, uint8_t pending);

class CDigGate : public QWidget {
    Q_OBJECT
public:
    // The name of the class dialog templates give this control.
    static constexpr const char* ClassName = "RavlinDigGateCtrl";
    static constexpr int CellCount = 8;

    // No callback makes an input gate, which ignores clicks and Invert.
    explicit CDigGate(DigGateCallback callback = nullptr, QWidget* parent = nullptr);
    ~CDigGate() override;

    // Loads bitmaps 129 (red) and 130 (green); painting needs the red one. The constructor
    // calls it; true when both loaded.
    bool LoadBitmaps();

    void SetCell(unsigned cell, uint8_t state); // cells above 7 are ignored
    void SetBitName(int bit, const QString& text); // bits outside 0-7 are ignored
    // Adds a tool with id 1 and the cell's rectangle at the current size.
    void AddBitTip(int bit, ui::ToolTips& tips, const QString& text);
    void Invert();
    void ConfirmPending();
    // What a click on the cell does: toggles its pending state and reports the pending byte.
    // Nothing on an input gate or for a cell outside 0-7.
    void ToggleCell(int cell);

    // The cell that Space toggles and that shows the focus mark while the gate has the focus.
    int FocusCell() const { return m_focusCell; }
    void SetFocusCell(int cell); // cells outside 0-7 are ignored

    // Accessibility texts of a cell: its caption, or the gate's accessible name and the bit.
    QString CellAccessibleName(int cell) const;
    QString CellAccessibleDescription(int cell) const;

    bool Clickable() const { return m_clickable; }
    uint8_t ShownByte() const { return Pack(m_shown); }
    uint8_t PendingByte() const { return Pack(m_pending); }
    QString CellName(int cell) const;
    const QFont& CaptionFont() const { return m_font; }

    // The one geometry shared by painting, clicks and tips: cell i's rectangle at width w
    // and height h (empty for a cell outside 0-7).
    QRect CellRect(int cell, int w, int h) const;
    QRect CellRect(int cell) const { return CellRect(cell, width(), height()); }
    // The cell a click at a point toggles, or -1.
    int CellAt(const QPoint& pos) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Geometry {
        int w8, pitch, cellWidth, height;
    };
    Geometry GeometryFor(int w, int h) const;
    void Click(const QPoint& pos);
    QString CellPlace(int cell) const; // the gate's accessible name and the cell's bit
    void NotifyAccessibility(int cell, int event) const;
    static uint8_t Pack(const std::array<uint8_t, 8>& cells);

    QImage m_bmpRed;
    QImage m_bmpGreen;
    QFont m_font;
    DigGateCallback m_callback = nullptr;
    std::array<uint8_t, 8> m_shown{};
    std::array<uint8_t, 8> m_pending{};
    bool m_clickable = false;
    int m_gap = 1;
    std::array<QString, 8> m_names;
    std::array<QString, 8> m_tips; // the cells' tooltip texts, also their accessible descriptions
    int m_focusCell = 0;
};

/*
 * Draws one byte of digital lines as a row of eight cells and, when built with a callback, turns
 * clicks and keys into requests to change that byte. Two copies of the cells are kept: the shown
 * one is painted, the pending one collects the user's changes and is packed and handed to the
 * callback. A request leaves the shown copy alone; it changes only when SetCell brings a reported
 * state or ConfirmPending adopts the pending copy. Mouse, keyboard and assistive tools all end in
 * ToggleCell, and the accessible classes read the same geometry and state as the painting.
 */
#include "controls/dig_gate.h"

#include "resources/resources.h"
#include "ui/device_pixels.h"
#include "ui/tooltips.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {

// The face at the largest pixel size whose line height stays within the wanted cell height.
QFont CaptionFontOfHeight(int height)
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    // Tries sizes downwards from the wanted height, because a font's line height is usually more
    // than its pixel size. If nothing fits, the last size tried, 2, stays set; a height of 1 or
    // less skips the loop and leaves the font's default size.
    for (int px = height; px > 1; --px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).height() <= height)
            break;
    }
    return font;
}

// One cell as a check box: checked while the board reports the bit set; an output cell can be
// toggled (the same request as a click) and takes the focus with its gate.
class DigGateCellAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    DigGateCellAccessible(CDigGate* gate, int cell)
        : m_gate(gate)
        , m_cell(cell)
    {
    }

    // The gate is held through a QPointer, so an interface that a screen reader still holds after
    // the widget is gone turns invalid instead of reaching a deleted gate.
    bool isValid() const override { return m_gate; }
    // A cell is no QObject of its own; it is reached through its parent gate and its child index.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_gate ? m_gate->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_gate.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!m_gate)
            return {};
        switch (t) {
        case QAccessible::Name:
            return m_gate->CellAccessibleName(m_cell);
        case QAccessible::Description:
            return m_gate->CellAccessibleDescription(m_cell);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!m_gate)
            return {};
        const QRect r = m_gate->CellRect(m_cell);
        return QRect(m_gate->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!m_gate) {
            s.invalid = true;
            return s;
        }
        s.checkable = true;
        // Cell 0 is the leftmost and stands for bit 7: with a byte of 0x81, cells 0 and 7 read as
        // checked.
        s.checked = (m_gate->ShownByte() >> (7 - m_cell)) & 1;
        s.invisible = !m_gate->isVisible();
        s.disabled = !m_gate->isEnabled();
        if (m_gate->Clickable()) {
            s.focusable = true;
            s.focused = m_gate->hasFocus() && m_gate->FocusCell() == m_cell;
        } else {
            s.readOnly = true;
        }
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Actions are offered for a clickable gate only, so an input cell presents itself as a
        // read-only check box.
        if (type == QAccessible::ActionInterface && m_gate && m_gate->Clickable())
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }
    QStringList actionNames() const override
    {
        return m_gate && m_gate->Clickable() ? QStringList{toggleAction(), setFocusAction()} : QStringList{};
    }
    void doAction(const QString& name) override
    {
        if (!m_gate || !m_gate->Clickable())
            return;
        // The press action is accepted as well, though actionNames lists only toggle and set
        // focus.
        if (name == toggleAction() || name == pressAction()) {
            m_gate->SetFocusCell(m_cell);
            m_gate->ToggleCell(m_cell);
        } else if (name == setFocusAction()) {
            // The cell is chosen before the widget takes the focus, because focusInEvent announces
            // whichever cell is current at that moment.
            m_gate->SetFocusCell(m_cell);
            m_gate->setFocus(Qt::OtherFocusReason);
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        return name == toggleAction() ? QStringList{QStringLiteral("Space")} : QStringList{};
    }

private:
    QPointer<CDigGate> m_gate;
    int m_cell;
};

// The gate as a group of its eight cells; the cells' interfaces live as long as the gate's.
class DigGateAccessible : public QAccessibleWidget {
public:
    explicit DigGateAccessible(CDigGate* gate)
        : QAccessibleWidget(gate, QAccessible::Grouping)
    {
    }
    ~DigGateAccessible() override
    {
        // An id of 0 marks a cell whose interface was never asked for, so there is nothing to
        // delete.
        for (QAccessible::Id id : m_cells)
            if (id)
                QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return CDigGate::CellCount; }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= CDigGate::CellCount)
            return nullptr;
        // Cell interfaces are made on first request and then reused through their id. Registering
        // hands the object to Qt's accessibility cache, which is why the destructor releases it by
        // id and not with delete.
        QAccessible::Id& id = m_cells[size_t(index)];
        if (!id)
            id = QAccessible::registerAccessibleInterface(new DigGateCellAccessible(Gate(), index));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Compares only with interfaces already registered; looking up an index creates none.
        for (int i = 0; i < CDigGate::CellCount; ++i)
            if (m_cells[size_t(i)] && QAccessible::accessibleInterface(m_cells[size_t(i)]) == child)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const CDigGate* gate = Gate();
        const QPoint local = gate->mapFromGlobal(QPoint(x, y));
        // Tests the drawn rectangles, so a point in the gap between two cells finds no child.
        for (int i = 0; i < CDigGate::CellCount; ++i)
            if (gate->CellRect(i).contains(local))
                return child(i);
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        return Gate()->hasFocus() ? child(Gate()->FocusCell()) : nullptr;
    }

private:
    CDigGate* Gate() const { return static_cast<CDigGate*>(widget()); }

    // Mutable because child() is const yet fills the ids in on demand; the braces start every id
    // at 0.
    mutable std::array<QAccessible::Id, CDigGate::CellCount> m_cells{};
};

QAccessibleInterface* DigGateAccessibleFactory(const QString& className, QObject* object)
{
    // Returning null for other class names lets Qt go on to its other factories; the name check
    // also justifies the cast.
    if (className == QLatin1String("CDigGate") && object && object->isWidgetType())
        return new DigGateAccessible(static_cast<CDigGate*>(object));
    return nullptr;
}

} // namespace

CDigGate::CDigGate(DigGateCallback callback, QWidget* parent)
    : QWidget(parent)
    , m_font(CaptionFontOfHeight(12))
    , m_callback(callback)
    , m_clickable(callback != nullptr)
{
    // The static initialiser runs once per process, with the first gate built, so the factory is
    // not installed again for each gate.
    static const bool accessible = (QAccessible::installFactory(DigGateAccessibleFactory), true);
    (void)accessible;
    // paintEvent fills only lit cells; the gaps and the unlit cells show this automatically
    // painted background.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setCursor(Qt::ArrowCursor);
    // Input gates only show the board's lines; there is nothing for the keyboard to do in them.
    setFocusPolicy(m_clickable ? Qt::StrongFocus : Qt::NoFocus);
    if (m_clickable)
        setAccessibleDescription(QStringLiteral("Left, Right, Home and End choose a line; Space switches it"));
    LoadBitmaps();
}

CDigGate::~CDigGate() = default;

bool CDigGate::LoadBitmaps()
{
    resources::Init();
    m_bmpRed.load(resources::Path(resources::BitmapRed));
    m_bmpGreen.load(resources::Path(resources::BitmapGreen));
    return !m_bmpRed.isNull() && !m_bmpGreen.isNull();
}

// Puts cell 0 in the highest bit, and any nonzero cell counts as 1: cells 0 and 7 set give 0x81.
uint8_t CDigGate::Pack(const std::array<uint8_t, 8>& cells)
{
    unsigned byte = 0;
    for (int i = 0; i < CellCount; ++i)
        byte |= (cells[i] ? 1u : 0u) << (7 - i);
    return static_cast<uint8_t>(byte);
}

CDigGate::Geometry CDigGate::GeometryFor(int w, int h) const
{
    Geometry g{};
    // Rounds the width down to a multiple of 8 so that all cells are equally wide. A width of 322
    // gives w8 320 and pitch 40, with 2 columns left over at the right; below 8 the pitch is 0,
    // which the callers must treat as no cells.
    g.w8 = w > 0 ? w - w % 8 : 0;
    g.pitch = g.w8 / 8;
    g.cellWidth = g.pitch - m_gap;
    g.height = h > 0 ? h : 0;
    return g;
}

QRect CDigGate::CellRect(int cell, int w, int h) const
{
    const Geometry g = GeometryFor(w, h);
    if (cell < 0 || cell >= CellCount || g.cellWidth <= 0 || g.height <= 0)
        return {};
    return QRect(cell * g.pitch, 0, g.cellWidth, g.height);
}

int CDigGate::CellAt(const QPoint& pos) const
{
    const Geometry g = GeometryFor(width(), height());
    // Leftover columns beyond w8 hit no cell. The pitch test also has to come before the modulo
    // and division below, which would otherwise divide by zero in a very narrow gate.
    if (pos.y() < 0 || pos.y() >= g.height || pos.x() < 0 || pos.x() >= g.w8 || g.pitch <= 0)
        return -1;
    // The gap column right of a cell belongs to that cell.
    if (pos.x() % g.pitch > g.cellWidth)
        return -1;
    return pos.x() / g.pitch;
}

void CDigGate::SetCell(unsigned cell, uint8_t state)
{
    if (cell >= CellCount)
        return;
    const uint8_t was = m_shown[cell];
    // The report overwrites the pending state too, so the next request starts from what the board
    // last said about this cell, and an unconfirmed toggle of it is dropped.
    m_shown[cell] = m_pending[cell] = state ? 1 : 0;
    // The board reports every port at every poll: the gate repaints only when a cell changes colour.
    if (m_shown[cell] == was)
        return;
    update();
    NotifyAccessibility(int(cell), QAccessible::StateChanged);
}

void CDigGate::SetBitName(int bit, const QString& text)
{
    if (bit < 0 || bit > 7)
        return;
    // Bits count from the right and cells from the left, so bit 7 names cell 0.
    m_names[7 - bit] = text;
    update();
    NotifyAccessibility(7 - bit, QAccessible::NameChanged);
}

QString CDigGate::CellName(int cell) const
{
    return cell >= 0 && cell < CellCount ? m_names[cell] : QString();
}

void CDigGate::AddBitTip(int bit, ui::ToolTips& tips, const QString& text)
{
    if (bit < 0 || bit > 7)
        return;
    // The tip's rectangle is worked out from the gate's size at the time of this call. With no
    // room for cells no tool is added, but the text is still kept for the accessible description.
    const QRect r = CellRect(7 - bit);
    if (!r.isEmpty())
        tips.AddTool(this, text, r, 1);
    m_tips[7 - bit] = text;
}

void CDigGate::Invert()
{
    if (!m_clickable)
        return;
    // Flips all eight pending cells and sends them as one request: pending 0xF0 goes out as 0x0F.
    for (uint8_t& p : m_pending)
        p = p ? 0 : 1;
    m_callback(this, Pack(m_pending));
}

void CDigGate::ConfirmPending()
{
    // The old state is kept to find the cells that really change; only those cause a repaint and a
    // notification.
    const std::array<uint8_t, 8> was = m_shown;
    m_shown = m_pending;
    for (int i = 0; i < CellCount; ++i) {
        if (m_shown[i] != was[i]) {
            update();
            NotifyAccessibility(i, QAccessible::StateChanged);
        }
    }
}

void CDigGate::ToggleCell(int cell)
{
    if (!m_clickable || cell < 0 || cell >= CellCount)
        return;
    // Toggles build on the pending copy, so quick clicks add up. From 0x00, a click on cell 0
    // sends 0x80, and one on cell 7 before any report sends 0x81, not 0x01.
    m_pending[cell] = m_pending[cell] ? 0 : 1;
    m_callback(this, Pack(m_pending));
}

void CDigGate::SetFocusCell(int cell)
{
    // Out-of-range cells are ignored, which is what stops the arrow keys at either end without
    // wrapping.
    if (cell < 0 || cell >= CellCount || cell == m_focusCell)
        return;
    m_focusCell = cell;
    // Without the focus there is no mark to move and nothing to announce; focusInEvent does both
    // later.
    if (hasFocus()) {
        update();
        NotifyAccessibility(cell, QAccessible::Focus);
    }
}

QString CDigGate::CellPlace(int cell) const
{
    // The gate's accessible name serves as the port name: with "Port A", cell 0 becomes "Port A,
    // bit 7"; without one it is "Bit 7".
    const QString port = accessibleName();
    return port.isEmpty() ? QStringLiteral("Bit %1").arg(7 - cell) : QStringLiteral("%1, bit %2").arg(port).arg(7 - cell);
}

QString CDigGate::CellAccessibleName(int cell) const
{
    if (cell < 0 || cell >= CellCount)
        return {};
    // A name of blanks alone would be read out as nothing, so the cell's place stands in for it.
    return m_names[cell].trimmed().isEmpty() ? CellPlace(cell) : m_names[cell];
}

QString CDigGate::CellAccessibleDescription(int cell) const
{
    if (cell < 0 || cell >= CellCount)
        return {};
    return m_tips[cell].isEmpty() ? CellPlace(cell) : CellPlace(cell) + QStringLiteral(": ") + m_tips[cell];
}

void CDigGate::NotifyAccessibility(int cell, int event) const
{
    // Skips building events while no assistive tool is listening, which matters for states
    // reported at every poll.
    if (!QAccessible::isActive())
        return;
    auto* self = const_cast<CDigGate*>(this);
    if (event == QAccessible::StateChanged) {
        // A state change needs its own event class, which says which state flag changed; the other
        // kinds need only the type and the child.
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent e(self, changed);
        e.setChild(cell);
        QAccessible::updateAccessibility(&e);
        return;
    }
    QAccessibleEvent e(self, QAccessible::Event(event));
    e.setChild(cell);
    QAccessible::updateAccessibility(&e);
}

QSize CDigGate::sizeHint() const
{
    // 322 wide gives eight cells at a pitch of 40.
    return QSize(8 * 40 + 2, 20);
}

void CDigGate::paintEvent(QPaintEvent*)
{
    if (m_bmpRed.isNull())
        return;
    QPainter p(this);
    p.setFont(m_font);
    // Every edge on a whole device pixel: frames one device pixel wide and fills inside them at any scale.
    const ui::DevicePixels px(p);
    // Frames and captions follow the palette so a dark theme stays readable; lit cells are a fixed green.
    const QColor ink = palette().color(QPalette::WindowText);
    // The bitmap serves only as a source of colour, through its top left pixel. If it did not
    // load, the colour is invalid and the fill below is left out.
    const QColor green = m_bmpGreen.isNull() ? QColor() : m_bmpGreen.pixelColor(0, 0);
    const bool focusMark = hasFocus() && m_clickable;
    for (int i = 0; i < CellCount; ++i) {
        const QRect logical = CellRect(i);
        if (logical.isEmpty())
            continue;
        const QRect cell = px.Snap(logical);
        if (m_shown[i] && green.isValid())
            px.Fill(p, cell, green);
        px.Frame(p, cell, ink);
        // Black on lit cells, because their green does not follow the palette as the ink does.
        const QColor text = m_shown[i] ? QColor(Qt::black) : ink;
        if (focusMark && i == m_focusCell)
            px.DottedFrame(p, px.Snap(QRectF(logical).adjusted(3, 3, -3, -3)), text);
        p.setPen(text);
        // An ampersand in a name underlines the character after it instead of being drawn.
        p.drawText(px.ToLogical(cell), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, m_names[i]);
    }
}

void CDigGate::Click(const QPoint& pos)
{
    if (!m_clickable)
        return;
    const int cell = CellAt(pos);
    if (cell < 0)
        return;
    // The focus cell moves first, so that Space afterwards acts on the cell just clicked.
    SetFocusCell(cell);
    ToggleCell(cell);
}

void CDigGate::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // The base class ignores the event, so other buttons pass on to the parent widget.
        QWidget::mousePressEvent(event);
        return;
    }
    Click(event->position().toPoint());
    event->accept();
}

void CDigGate::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt reports the second press of a fast pair as a double click; treating it like a press makes
    // two quick clicks toggle twice.
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    Click(event->position().toPoint());
    event->accept();
}

void CDigGate::keyPressEvent(QKeyEvent* event)
{
    if (!m_clickable) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        SetFocusCell(m_focusCell - 1);
        break;
    case Qt::Key_Right:
        SetFocusCell(m_focusCell + 1);
        break;
    case Qt::Key_Home:
        SetFocusCell(0);
        break;
    case Qt::Key_End:
        SetFocusCell(CellCount - 1);
        break;
    case Qt::Key_Space:
        // A held key toggles once, as one press of the mouse does.
        if (!event->isAutoRepeat())
            ToggleCell(m_focusCell);
        break;
    default:
        // Unhandled keys go to the base class, so that the parent, such as a dialog, can still act
        // on them.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CDigGate::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Repaints to show the dotted mark, then announces the current cell, since the focus belongs
    // to the widget and not to a cell.
    update();
    NotifyAccessibility(m_focusCell, QAccessible::Focus);
}

void CDigGate::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Repaints so that the dotted mark disappears; the focus cell is kept for the next time.
    update();
}

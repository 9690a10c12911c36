/*
 * Shows tooltips by filtering the events of widgets that have tools in one shared list. Adding a
 * widget's first tool installs the filter; a ToolTip event then looks up the tool under the mouse
 * and shows its text through QToolTip. Tools leave the list when they are removed by widget or
 * when the widget is destroyed. Switching the list off keeps tools and filters in place.
 */
#include "ui/tooltips.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

namespace ui {

ToolTips::ToolTips(QObject* parent) : QObject(parent) {}

ToolTips::~ToolTips()
{
    for (const Tool& t : m_tools)
        if (t.widget)
            t.widget->removeEventFilter(this);
}

bool ToolTips::AddTool(QWidget* widget, const QString& text, const QRect& rect, int id)
{
    if (!widget)
        return false;
    // Either condition alone makes a whole-widget tool, and both fields are normalised so that
    // repeats match: id 5 with an empty rectangle is stored as id 0 with a null one.
    const bool whole = rect.isEmpty() || id == 0;
    const int toolId = whole ? 0 : id;
    const QRect toolRect = whole ? QRect() : rect;
    bool known = false;
    for (Tool& t : m_tools) {
        if (t.widget != widget)
            continue;
        known = true;
        if (t.whole == whole && t.id == toolId && t.rect == toolRect) {
            t.text = text;
            return true;
        }
    }
    // One filter and one destroyed connection serve a widget, however many tools it has.
    if (!known) {
        widget->installEventFilter(this);
        connect(widget, &QObject::destroyed, this, [this](QObject* gone) {
            // The QPointer may already be null when destroyed arrives, so null entries go along
            // with matches.
            std::erase_if(m_tools, [gone](const Tool& t) { return !t.widget || t.widget.data() == gone; });
        });
    }
    m_tools.push_back(Tool{.widget = widget, .id = toolId, .rect = toolRect, .whole = whole, .text = text});
    return true;
}

void ToolTips::DelTools(QWidget* widget)
{
    if (!widget)
        return;
    std::erase_if(m_tools, [widget](const Tool& t) { return t.widget.data() == widget; });
    // Filter and connection go together, so a later AddTool sets up both again without doubling
    // either.
    widget->removeEventFilter(this);
    disconnect(widget, &QObject::destroyed, this, nullptr);
}

void ToolTips::Activate(bool active)
{
    m_active = active;
    if (!active)
        QToolTip::hideText();
}

std::vector<Tool> ToolTips::ToolsFor(const QWidget* widget) const
{
    std::vector<Tool> out;
    for (const Tool& t : m_tools) {
        if (t.widget && t.widget.data() == widget) {
            out.push_back(t);
            // The stored rectangle is null for these, so the copy gets the widget's present one.
            if (t.whole)
                out.back().rect = widget->rect();
        }
    }
    return out;
}

int ToolTips::Count() const
{
    return static_cast<int>(std::count_if(m_tools.begin(), m_tools.end(), [](const Tool& t) { return !t.widget.isNull(); }));
}

const Tool* ToolTips::Hit(const QWidget* widget, const QPoint& pos) const
{
    if (!widget)
        return nullptr;
    // Where tools overlap, the one added first wins.
    for (const Tool& t : m_tools) {
        if (!t.widget || t.widget.data() != widget)
            continue;
        if (t.whole ? widget->rect().contains(pos) : t.rect.contains(pos))
            return &t;
    }
    return nullptr;
}

QString ToolTips::TipAt(const QWidget* widget, const QPoint& pos) const
{
    if (!m_active)
        return {};
    const Tool* t = Hit(widget, pos);
    return t ? t->text : QString();
}

bool ToolTips::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTip || !m_active || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    auto* help = static_cast<QHelpEvent*>(event);
    const Tool* t = Hit(widget, help->pos());
    if (!t || t->text.isEmpty()) {
        // No tool here: the previous tip goes, and the widget's own handling may show another.
        QToolTip::hideText();
        return false;
    }
    // The rectangle makes the tip go when the mouse leaves the tool, e.g. into the next gate cell.
    QToolTip::showText(help->globalPos(), t->text, widget, t->whole ? widget->rect() : t->rect);
    return true;
}

} // namespace ui

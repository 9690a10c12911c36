#pragma once
// The tooltip tool list: whole-widget tools and rectangle tools, shown with QToolTip on hover.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <vector>

class QWidget;

namespace ui {

struct Tool {
    QPointer<QWidget> widget;
    int id = 0;        // 0 for a whole-widget tool
    QRect rect;        // in the widget's coordinates; the widget's rectangle for a whole-widget tool
    bool whole = true; // follows the widget's size
    QString text;
};

class ToolTips : public QObject {
    Q_OBJECT
public:
    explicit ToolTips(QObject* parent = nullptr);
    ~ToolTips() override;

    // An empty rect or id 0 makes a whole-widget tool. A tool with the same widget, id and
    // rectangle as an existing one replaces that one's text; otherwise the tool is appended.
    bool AddTool(QWidget* widget, const QString& text, const QRect& rect = QRect(), int id = 0);
    void DelTools(QWidget* widget);
    void Activate(bool active);
    bool IsActive() const { return m_active; }

    std::vector<Tool> ToolsFor(const QWidget* widget) const;
    int Count() const;
    // The tip the list would show at a point of a widget; empty when none or inactive.
    QString TipAt(const QWidget* widget, const QPoint& pos) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const Tool* Hit(const QWidget* widget, const QPoint& pos) const;

    std::vector<Tool> m_tools;
    bool m_active = true;
};

} // namespace ui

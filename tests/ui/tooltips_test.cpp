/*
 * Checks a list of tooltip texts tied to whole widgets or to rectangles inside them. The tests add
 * tools, ask TipAt which text belongs to a point, and watch the list shrink when tools are removed
 * or their widget is destroyed. The last test sends real tooltip events and checks what QToolTip
 * shows.
 */
#include "ui/tooltips.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>

using ui::ToolTips;

namespace {

// Sends the tooltip event straight to the widget, so no test has to wait for the mouse to rest
// there.
bool Hover(QWidget* w, QPoint pos)
{
    QHelpEvent ev(QEvent::ToolTip, pos, w->mapToGlobal(pos));
    QApplication::sendEvent(w, &ev);
    return ev.isAccepted();
}

} // namespace

TEST(ToolTips, WholeWidgetAndRectangleTools)
{
    QWidget host;
    auto* label = new QLabel("AI0:", &host);
    label->setGeometry(0, 0, 40, 12);
    auto* cells = new QWidget(&host);
    cells->setGeometry(0, 20, 100, 20);
    ToolTips tips(&host);
    EXPECT_EQ(tips.Count(), 0);
    EXPECT_TRUE(tips.TipAt(label, QPoint(1, 1)).isEmpty());

    EXPECT_TRUE(tips.AddTool(label, "whole"));
    EXPECT_TRUE(tips.AddTool(cells, "left", QRect(0, 0, 50, 20), 1));
    EXPECT_TRUE(tips.AddTool(cells, "right", QRect(50, 0, 50, 20), 1));
    // A null widget is refused and leaves the count unchanged.
    EXPECT_FALSE(tips.AddTool(nullptr, "none"));
    EXPECT_EQ(tips.Count(), 3);

    EXPECT_EQ(tips.TipAt(label, QPoint(39, 11)), QStringLiteral("whole"));
    // The label is 40 pixels wide, so x = 39 is its last column and 40 is already outside.
    EXPECT_TRUE(tips.TipAt(label, QPoint(40, 11)).isEmpty());
    EXPECT_EQ(tips.TipAt(cells, QPoint(49, 5)), QStringLiteral("left"));
    // The two halves share the last argument, 1, and still count as separate tools because their
    // rectangles differ. Pixel 50 belongs to the right one.
    EXPECT_EQ(tips.TipAt(cells, QPoint(50, 5)), QStringLiteral("right"));

    const auto tools = tips.ToolsFor(label);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_TRUE(tools[0].whole);
    // A whole-widget tool reports the widget's own rectangle.
    EXPECT_EQ(tools[0].rect, label->rect());
    EXPECT_EQ(tips.ToolsFor(cells).size(), 2u);
}

TEST(ToolTips, SameToolAgainReplacesItsText)
{
    QWidget w;
    w.resize(100, 20);
    ToolTips tips;
    tips.AddTool(&w, "old");
    tips.AddTool(&w, "new");
    tips.AddTool(&w, "cell", QRect(0, 0, 10, 20), 1);
    // Same widget, rectangle and number as the line before, so the text is replaced and no third
    // tool appears.
    tips.AddTool(&w, "cell again", QRect(0, 0, 10, 20), 1);
    EXPECT_EQ(tips.Count(), 2);
    // Tools are tried in the order they were added: the whole-widget one first.
    EXPECT_EQ(tips.TipAt(&w, QPoint(5, 5)), QStringLiteral("new"));
    tips.DelTools(&w);
    EXPECT_EQ(tips.Count(), 0);
}

TEST(ToolTips, DeactivatedListShowsNothing)
{
    QWidget w;
    w.resize(50, 20);
    ToolTips tips;
    tips.AddTool(&w, "tip");
    // Deactivating hides the tips but keeps the tools, so the text is back after Activate(true).
    tips.Activate(false);
    EXPECT_FALSE(tips.IsActive());
    EXPECT_TRUE(tips.TipAt(&w, QPoint(5, 5)).isEmpty());
    tips.Activate(true);
    EXPECT_EQ(tips.TipAt(&w, QPoint(5, 5)), QStringLiteral("tip"));
}

TEST(ToolTips, DestroyedWidgetLeavesTheList)
{
    ToolTips tips;
    auto w = std::make_unique<QWidget>();
    tips.AddTool(w.get(), "a");
    tips.AddTool(w.get(), "b", QRect(0, 0, 5, 5), 1);
    EXPECT_EQ(tips.Count(), 2);
    // Both tools must leave the list with the widget, or later lookups would hold a dangling
    // pointer.
    w.reset();
    EXPECT_EQ(tips.Count(), 0);
    EXPECT_TRUE(tips.ToolsFor(nullptr).empty());
}

TEST(ToolTips, HoverShowsTheToolsTip)
{
    QWidget w;
    w.resize(100, 20);
    ToolTips tips;
    tips.AddTool(&w, "left", QRect(0, 0, 50, 20), 1);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    Hover(&w, QPoint(10, 10));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("left"));
    Hover(&w, QPoint(60, 10)); // no tool there
    // The tip may take a moment to disappear, so the test polls for up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
    tips.Activate(false);
    Hover(&w, QPoint(10, 10));
    EXPECT_FALSE(QToolTip::isVisible());
}

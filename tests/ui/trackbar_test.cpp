/*
 * Checks that a horizontal trackbar repaints when its handle moves and not when a new value leaves
 * the handle in place. The fixture shows the bar, moves it to 30000, waits for a paint and then
 * clears the counter, so a test starts from zero. Tests set a value, let pending repaints settle,
 * then read the counter or compare the backing store with a fresh rendering.
 */
#include "ui/trackbar.h"

#include "tests/support/paint_counter.h"

#include <QBackingStore>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// What the screen shows of a top-level widget: its backing store, on this platform an image.
QImage OnScreen(QWidget& w)
{
    QPaintDevice* store = w.backingStore() ? w.backingStore()->paintDevice() : nullptr;
    if (!store || store->devType() != QInternal::Image)
        return {};
    return static_cast<QImage*>(store)->copy(QRect(QPoint(0, 0), w.size() * w.devicePixelRatioF()))
        .convertToFormat(QImage::Format_RGB32);
}

QImage Rendered(QWidget& w)
{
    QImage picture(w.size() * w.devicePixelRatioF(), QImage::Format_RGB32);
    picture.setDevicePixelRatio(w.devicePixelRatioF());
    // Red shows through wherever the widget leaves a pixel unpainted, so such a gap fails the
    // comparison with the screen.
    picture.fill(Qt::red);
    w.render(&picture);
    picture.setDevicePixelRatio(1);
    return picture;
}

class TrackbarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar.setRange(0, 65535);
        bar.resize(120, 24);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        bar.setValue(30000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return counter.Total() > 0; }, 5000));
        testsupport::SettleRepaints();
        counter.Clear();
    }

    ui::Trackbar bar{Qt::Horizontal};
    testsupport::PaintCounter counter{&bar};
};

} // namespace

TEST_F(TrackbarTest, AValueThatLeavesTheHandleWhereItIsPaintsNothing)
{
    const QRect handle = bar.HandleRect();
    bar.setValue(30001);
    testsupport::SettleRepaints();
    EXPECT_EQ(bar.value(), 30001);
    EXPECT_EQ(bar.HandleRect(), handle);
    EXPECT_EQ(counter.Total(), 0);

    bar.setValue(40000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.Total() > 0; }, 5000));
    testsupport::SettleRepaints();
    EXPECT_EQ(counter.Total(), 1);
    EXPECT_NE(bar.HandleRect(), handle);

    // Other changes repaint as always.
    counter.Clear();
    bar.setRange(0, 1000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.Total() > 0; }, 5000));
}

TEST_F(TrackbarTest, TheScreenFollowsTheValueInSmallAndLargeSteps)
{
    int skipped = 0;
    // The range has 65536 values on a bar 120 wide, about 546 to a pixel at scale 1, so several
    // steps of 61 leave the handle in place; steps of 4099 move it.
    for (int v = 0; v <= 65535; v += v < 20000 ? 61 : 4099) {
        SCOPED_TRACE(v);
        const int before = counter.Total();
        bar.setValue(v);
        testsupport::SettleRepaints();
        skipped += counter.Total() == before;
        const QImage screen = OnScreen(bar);
        ASSERT_FALSE(screen.isNull());
        EXPECT_TRUE(screen == Rendered(bar));
    }
    EXPECT_GT(skipped, 0);
}

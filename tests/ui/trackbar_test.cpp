#include "ui/trackbar.h"

#include "ui/own_background.h"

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

TEST(Trackbar, OneThatPaintsItsOwnBackgroundLooksAsOneQtFillsFor)
{
    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        ui::Trackbar filled{Qt::Horizontal}, own{Qt::Horizontal};
        for (ui::Trackbar* b : {&filled, &own}) {
            b->setRange(0, 65535);
            b->resize(120, 24);
            b->setAutoFillBackground(true);
            b->setBackgroundRole(QPalette::Base);
        }
        ui::TakeOverBackground(own);
        ASSERT_TRUE(own.testAttribute(Qt::WA_OpaquePaintEvent));
        for (const int v : {0, 1, 30000, 65535}) {
            filled.setValue(v);
            own.setValue(v);
            QImage a((filled.size() * ratio), QImage::Format_RGB32), b(a.size(), QImage::Format_RGB32);
            for (QImage* picture : {&a, &b}) {
                picture->setDevicePixelRatio(ratio);
                picture->fill(Qt::red);
            }
            filled.render(&a);
            own.render(&b);
            EXPECT_TRUE(a == b) << "at " << v;
        }
    }
}

TEST(Trackbar, OneWhoseBackgroundIsNoLongerAPlainColourGetsQtsFillBack)
{
    ui::Trackbar filled{Qt::Horizontal}, own{Qt::Horizontal};
    for (ui::Trackbar* b : {&filled, &own}) {
        b->resize(120, 24);
        b->setAutoFillBackground(true);
    }
    ui::TakeOverBackground(own);
    ASSERT_TRUE(own.testAttribute(Qt::WA_OpaquePaintEvent));
    QPalette hatched = own.palette();
    hatched.setBrush(QPalette::Window, QBrush(Qt::blue, Qt::Dense4Pattern));
    filled.setPalette(hatched);
    own.setPalette(hatched);
    auto rendered = [](QWidget& w) {
        QImage picture(w.size(), QImage::Format_RGB32);
        picture.fill(Qt::red);
        w.render(&picture);
        return picture;
    };
    rendered(own);
    EXPECT_FALSE(own.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_TRUE(rendered(own) == rendered(filled));
}

// What the window repaints while values stream: only the controls whose picture changes, each
// once for the values of one list, and what the screen then shows is the window as a full
// repaint draws it. The values are the virtual board's own, in the stack's batches, given to the
// window's dispatcher on the UI thread.
#include "tests/app/app_fixture.h"

#include "board/catalogue.h"
#include "controls/dig_gate.h"
#include "sim/board_model.h"
#include "stack/varex.h"
#include "tests/support/paint_counter.h"

#include <QBackingStore>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <map>
#include <set>

using namespace apptest;
using testsupport::PaintCounter;
using testsupport::SettleRepaints;

namespace {

// The steady reads' values as the board answers them, one list per batch of the stack.
class SteadyPolls {
public:
    explicit SteadyPolls(bool churn)
        : m_model(m_clock, Options(churn))
    {
    }
    size_t Lists() const { return (SteadyReadList().size() + kVarReadBatch - 1) / kVarReadBatch; }
    // Gives list `i` of the cycle to the window; the clock moves on after the last one.
    void Give(CBriskoDlg& dlg, size_t i)
    {
        const auto& steady = SteadyReadList();
        const size_t first = i * kVarReadBatch;
        const size_t n = std::min<size_t>(kVarReadBatch, steady.size() - first);
        std::vector<uint8_t> values;
        for (size_t k = 0; k < n; ++k)
            m_model.Read(steady[first + k], values);
        dlg.Incoming().ApplyVarList(uint32_t(n), steady.data() + first, values.data(), values.size());
        if (i + 1 == Lists())
            m_clock.Advance(std::chrono::milliseconds(32));
    }
    std::vector<uint32_t> Ids(size_t i) const
    {
        const auto& steady = SteadyReadList();
        const size_t first = i * kVarReadBatch;
        return {steady.begin() + first, steady.begin() + std::min(steady.size(), first + kVarReadBatch)};
    }

private:
    static BoardOptions Options(bool churn)
    {
        BoardOptions o;
        o.churn = churn;
        o.rtcStart = 1797000000;
        return o;
    }
    ManualBoardClock m_clock;
    BoardModel m_model;
};

// The control that shows a value's reading or port, if it has one.
QWidget* ShownOn(CBriskoDlg& dlg, uint32_t id)
{
    const uint8_t k = VarIndex(id);
    switch (VarNumber(id)) {
    case IO_DIG_IN:
        return dlg.InputGate(k);
    case IO_DIG_OUT:
        return dlg.OutputGate(k);
    case IO_ANALOG_IN:
        return dlg.Item(ids::IDC_AI_VALUE0 + k);
    case RTC_TIME:
        return dlg.Item(ids::IDC_RTC_TIME);
    case CALIBRATION:
        return dlg.Item(ids::IDC_CALIBRATION);
    case COMM_TEST_STATE:
        return dlg.Item(ids::IDC_COMM_STATE);
    case TWI_TEST_STATE:
        return dlg.Item(ids::IDC_TWI_STATE);
    case XBUS_TEST:
        return dlg.Item(ids::IDC_XBUS_STATE);
    default:
        return nullptr;
    }
}

// Every control a list's values are shown on: with the readings, the bars and "Set RTC".
std::set<QWidget*> ControlsOf(CBriskoDlg& dlg, const std::vector<uint32_t>& ids)
{
    std::set<QWidget*> out;
    for (uint32_t id : ids) {
        out.insert(ShownOn(dlg, id));
        if (VarNumber(id) == IO_ANALOG_IN)
            out.insert(dlg.AiBar(VarIndex(id)));
        if (VarNumber(id) == RTC_TIME)
            out.insert(dlg.Item(ids::IDC_SET_RTC));
    }
    out.erase(nullptr);
    return out;
}

// A widget or one of its children.
bool Within(QObject* o, const std::set<QWidget*>& widgets)
{
    for (; o; o = o->parent())
        if (widgets.count(static_cast<QWidget*>(o)))
            return true;
    return false;
}

class WindowRepaintTest : public WindowTest {};

} // namespace

TEST_F(WindowRepaintTest, APollThatBringsNothingNewPaintsNothing)
{
    CBriskoDlg& dlg = OpenWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    SteadyPolls polls(false);
    // The waveforms move at every poll; a board whose every input stands still is pinned here.
    for (size_t i = 0; i < polls.Lists(); ++i)
        polls.Give(dlg, i);
    SettleRepaints();
    std::vector<std::vector<uint8_t>> lists;
    const auto& steady = SteadyReadList();
    for (size_t first = 0; first < steady.size(); first += kVarReadBatch) {
        const size_t n = std::min<size_t>(kVarReadBatch, steady.size() - first);
        std::vector<uint8_t> values;
        for (size_t k = 0; k < n; ++k) {
            const uint8_t size = VarValueSize(VarNumber(steady[first + k]));
            const uint8_t bytes[4] = {0x5A, 0x01, 0x00, 0x00};
            values.insert(values.end(), bytes, bytes + size);
        }
        lists.push_back(values);
    }
    auto give = [&] {
        for (size_t i = 0; i < lists.size(); ++i) {
            const size_t first = i * kVarReadBatch;
            const size_t n = std::min<size_t>(kVarReadBatch, steady.size() - first);
            dlg.Incoming().ApplyVarList(uint32_t(n), steady.data() + first, lists[i].data(), lists[i].size());
        }
    };
    give();
    SettleRepaints();
    PaintCounter paints;
    for (int poll = 0; poll < 3; ++poll) {
        give();
        SettleRepaints();
    }
    EXPECT_EQ(paints.Total(), 0);
    EXPECT_EQ(dlg.InputGate(0)->ShownByte(), 0x5A);
    EXPECT_EQ(dlg.ItemText(ids::IDC_AI_VALUE0 + 9), QStringLiteral("346"));
}

TEST_F(WindowRepaintTest, EachListPaintsWhatItChangedOnceAndNothingElse)
{
    CBriskoDlg& dlg = OpenWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    SteadyPolls polls(true);
    for (size_t i = 0; i < polls.Lists(); ++i)
        polls.Give(dlg, i);
    SettleRepaints();
    for (size_t i = 0; i < polls.Lists(); ++i) {
        SCOPED_TRACE(testing::Message() << "list " << i);
        const std::set<QWidget*> shown = ControlsOf(dlg, polls.Ids(i));
        PaintCounter paints;
        polls.Give(dlg, i);
        SettleRepaints();
        std::set<QWidget*> painted;
        for (const auto& [object, n] : paints.ByObject()) {
            auto* w = qobject_cast<QWidget*>(const_cast<QObject*>(object));
            if (!w || !Within(w, {&dlg}))
                continue;
            EXPECT_EQ(n, 1) << w->metaObject()->className() << " " << dlg.IdOf(w) << " painted " << n << " times";
            EXPECT_TRUE(Within(w, shown)) << w->metaObject()->className() << " " << dlg.IdOf(w)
                                          << " painted for a value it does not show";
            painted.insert(w);
        }
        // Every value of this board changes at every read: each of its readings and gates repaints.
        for (uint32_t id : polls.Ids(i)) {
            if (QWidget* w = ShownOn(dlg, id)) {
                EXPECT_TRUE(painted.count(w)) << VarName(VarNumber(id)) << "[" << int(VarIndex(id)) << "] not repainted";
            }
        }
    }
}

TEST_F(WindowRepaintTest, ABarRepaintsOnlyWhenItsHandleMovesOnScreen)
{
    CBriskoDlg& dlg = OpenWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QSlider* bar = dlg.AiBar(12);
    ASSERT_NE(bar, nullptr);
    const uint32_t id = VarId(IO_ANALOG_IN, 12);
    auto show = [&](uint16_t v) {
        const uint8_t bytes[2] = {uint8_t(v), uint8_t(v >> 8)};
        dlg.Incoming().ApplyVarValue(id, bytes, sizeof bytes);
        SettleRepaints();
    };
    show(30000);
    // One step of the bar's range is far less than a pixel of its groove.
    const int pixels = bar->width();
    ASSERT_LT(pixels, 65535 / 4);
    PaintCounter paints;
    show(30001);
    EXPECT_EQ(paints.Of(bar), 0);
    EXPECT_EQ(bar->value(), 30001);
    EXPECT_EQ(paints.Of(dlg.Item(ids::IDC_AI_VALUE0 + 12)), 1);
    show(40000);
    EXPECT_EQ(paints.Of(bar), 1);
    EXPECT_EQ(bar->value(), 40000);
}

TEST_F(WindowRepaintTest, TheScreenShowsWhatAFullRepaintDraws)
{
    CBriskoDlg& dlg = OpenWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    for (const bool churn : {false, true}) {
        SCOPED_TRACE(churn ? "every value changing" : "waveforms");
        SteadyPolls polls(churn);
        // Long enough for every bar to creep a pixel or more in small steps.
        for (int cycle = 0; cycle < 60; ++cycle) {
            for (size_t i = 0; i < polls.Lists(); ++i) {
                polls.Give(dlg, i);
                SettleRepaints();
            }
        }
        // The window's backing store is what the screen shows: on this platform an image.
        QPaintDevice* store = dlg.backingStore() ? dlg.backingStore()->paintDevice() : nullptr;
        ASSERT_TRUE(store && store->devType() == QInternal::Image);
        const QImage screen = static_cast<QImage*>(store)->convertToFormat(QImage::Format_RGB32);
        const QImage full = RenderAt(dlg, dlg.devicePixelRatioF()).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(screen.size(), full.size());
        int differ = 0;
        QRect where;
        for (int y = 0; y < full.height(); ++y) {
            for (int x = 0; x < full.width(); ++x) {
                if (screen.pixel(x, y) != full.pixel(x, y)) {
                    ++differ;
                    where |= QRect(x, y, 1, 1);
                }
            }
        }
        EXPECT_EQ(differ, 0) << "pixels within " << where.x() << "," << where.y() << " " << where.width() << "x"
                             << where.height();
    }
}

TEST_F(WindowRepaintTest, ControlsThatPaintTheirOwnBackgroundLookAsOnThePage)
{
    CBriskoDlg& dlg = OpenWindow();
    SteadyPolls polls(true);
    for (size_t i = 0; i < polls.Lists(); ++i)
        polls.Give(dlg, i);
    std::vector<QWidget*> opaque;
    for (int id : {ids::IDC_RTC_TIME, ids::IDC_COMM_STATE, ids::IDC_XBUS_STATE, ids::IDC_TWI_STATE, ids::IDC_CALIBRATION})
        opaque.push_back(dlg.Item(id));
    for (int k = 0; k < 24; ++k) {
        opaque.push_back(dlg.Item(ids::IDC_AI_VALUE0 + k));
        opaque.push_back(dlg.AiBar(k));
    }
    for (QWidget* w : opaque) {
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->autoFillBackground()) << dlg.IdOf(w);
    }
    for (const qreal ratio : {1.0, 1.25, 1.5, 1.75, 2.0}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        for (QWidget* w : opaque)
            w->setAutoFillBackground(true);
        dlg.Item(ids::IDC_CALIBRATION)->setBackgroundRole(QPalette::Window);
        const QImage own = RenderAt(dlg, ratio);
        // As the page and the group frames draw them behind a control that paints only itself.
        for (QWidget* w : opaque)
            w->setAutoFillBackground(false);
        dlg.Item(ids::IDC_CALIBRATION)->setBackgroundRole(QPalette::Base);
        const QImage page = RenderAt(dlg, ratio);
        EXPECT_TRUE(own == page);
    }
}

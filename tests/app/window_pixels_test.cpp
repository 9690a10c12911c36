// The window as it is drawn, read back from its pixels at device pixel ratios 1 to 2: every
// gate cell framed by one closed line one device pixel wide with its fill inside, the state
// labels of the test panels clear inside their group frames, room for five-digit readings
// beside the bars, and a failure box wide enough for its reason.
#include "tests/app/app_fixture.h"

#include "app/group_frame.h"
#include "controls/dig_gate.h"
#include "tests/support/gate_picture.h"

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QSlider>

#include <optional>

using namespace apptest;

namespace {

const QColor kGreen(0, 255, 0);

QRectF InWindow(const QWidget* w, const QRect& r, const QWidget* window)
{
    return QRectF(QRect(w->mapTo(window, r.topLeft()), r.size()));
}

class WindowPixelsTest : public WindowTest, public ::testing::WithParamInterface<qreal> {};

TEST_P(WindowPixelsTest, EveryGateCellIsOneClosedDevicePixelFrameWithItsFillInside)
{
    const qreal ratio = GetParam();
    CBriskoDlg& dlg = OpenWindow();
    const uint8_t patterns[6] = {0xA5, 0x5A, 0xFF, 0x00, 0x81, 0x7E};
    for (int p = 0; p < 6; ++p) {
        for (int cell = 0; cell < 8; ++cell) {
            dlg.InputGate(p)->SetCell(unsigned(cell), (patterns[p] >> (7 - cell)) & 1);
            dlg.OutputGate(p)->SetCell(unsigned(cell), (patterns[5 - p] >> (7 - cell)) & 1);
        }
    }
    const QImage picture = RenderAt(dlg, ratio);
    const QColor ink = dlg.palette().color(QPalette::WindowText);
    const QColor background = dlg.palette().color(QPalette::Window);
    for (int p = 0; p < 6; ++p) {
        for (CDigGate* gate : {dlg.InputGate(p), dlg.OutputGate(p)}) {
            for (int cell = 0; cell < 8; ++cell) {
                SCOPED_TRACE(testing::Message() << (gate->Clickable() ? "output " : "input ") << p << " cell " << cell);
                const bool lit = (gate->ShownByte() >> (7 - cell)) & 1;
                const testsupport::CellPicture c = testsupport::ReadCell(
                    picture, InWindow(gate, gate->CellRect(cell), &dlg), ink, lit ? kGreen : background, background);
                EXPECT_EQ(c.fault, "");
                EXPECT_EQ(c.markPixels, 0);
            }
        }
    }
}

// The group box that frames a control, and its frame line's rows and columns in device pixels
// as the picture shows them: the first pixel of the frame's colour met from each side.
struct FrameLines {
    int top = -1, bottom = -1, left = -1, right = -1;
};

// Where a walk from `from` in steps of `step` first meets the colour, or nothing.
std::optional<QPoint> FirstOf(const QImage& picture, QPoint from, QPoint step, QRgb colour)
{
    for (QPoint at = from; picture.rect().contains(at); at += step)
        if (picture.pixel(at) == colour)
            return at;
    return std::nullopt;
}

FrameLines FindFrameLines(const QImage& picture, const QRect& box, int row, QRgb line)
{
    const int column = box.right() - 3; // right of any title
    const auto top = FirstOf(picture, QPoint(column, box.top()), QPoint(0, 1), line);
    const auto bottom = FirstOf(picture, QPoint(column, box.bottom()), QPoint(0, -1), line);
    const auto left = FirstOf(picture, QPoint(box.left(), row), QPoint(1, 0), line);
    const auto right = FirstOf(picture, QPoint(box.right(), row), QPoint(-1, 0), line);
    return FrameLines{.top = top ? top->y() : -1,
                      .bottom = bottom ? bottom->y() : -1,
                      .left = left ? left->x() : -1,
                      .right = right ? right->x() : -1};
}

TEST_P(WindowPixelsTest, TestStateLabelsStandClearInsideTheirGroupFrames)
{
    const qreal ratio = GetParam();
    CBriskoDlg& dlg = OpenWindow();
    const QImage picture = RenderAt(dlg, ratio);
    for (int id : {ids::IDC_COMM_STATE, ids::IDC_XBUS_STATE, ids::IDC_TWI_STATE}) {
        SCOPED_TRACE(id);
        QWidget* label = Item(id);
        QGroupBox* group = nullptr;
        for (QGroupBox* g : dlg.Page()->findChildren<QGroupBox*>())
            if (g->geometry().contains(label->geometry()))
                group = g;
        ASSERT_NE(group, nullptr);

        // On the geometry: the frame's top line lies half a title height below the box's top,
        // and the label lies inside the frame, a few pixels clear of every line.
        const QRect frame = GroupFrameStyle::FrameRect(group).translated(group->pos());
        EXPECT_EQ(frame.top(), group->geometry().top() + group->fontMetrics().height() / 2);
        const QRect r = label->geometry();
        EXPECT_GE(r.top() - frame.top(), 4);
        EXPECT_GE(r.left() - frame.left(), 4);
        EXPECT_GE(frame.right() - r.right(), 4);
        EXPECT_GE(frame.bottom() - r.bottom(), 4);

        // On the pixels: the lines the picture shows are where the frame says and clear of the label.
        const QRect box = DevicePixels(group->geometry(), ratio);
        const QRect shown = DevicePixels(r, ratio);
        const FrameLines lines = FindFrameLines(picture, box, shown.center().y(), group->palette().color(QPalette::Mid).rgb());
        ASSERT_GE(lines.top, 0);
        ASSERT_GE(lines.left, 0);
        EXPECT_NEAR(lines.top, frame.top() * ratio, 1.0);
        EXPECT_GE(shown.top() - lines.top, 4 * ratio);
        EXPECT_GE(shown.left() - lines.left, 4 * ratio);
        EXPECT_GE(lines.right - shown.right(), 4 * ratio);
        EXPECT_GE(lines.bottom - shown.bottom(), 4 * ratio);
    }
}

INSTANTIATE_TEST_SUITE_P(Ratios, WindowPixelsTest, ::testing::Values(1.0, 1.25, 1.5, 1.75, 2.0),
                         [](const auto& info) { return "x" + std::to_string(int(info.param * 100)); });

class WindowRoomTest : public WindowTest {};

TEST_F(WindowRoomTest, FiveDigitReadingsFitBesideTheirBars)
{
    CBriskoDlg& dlg = OpenWindow();
    const QString widest = QStringLiteral("65535");
    for (int k = 0; k < 24; ++k) {
        dlg.AiBar(k)->setValue(65535);
        dlg.SetItemText(ids::IDC_AI_VALUE0 + k, widest);
    }
    const QImage picture = RenderAt(dlg, 1.0);
    const QColor background = dlg.palette().color(QPalette::Window);
    for (int k = 0; k < 24; ++k) {
        SCOPED_TRACE(k);
        auto* value = ItemAs<QLabel>(ids::IDC_AI_VALUE0 + k);
        const QRect bar = dlg.AiBar(k)->geometry();
        const QRect r = value->geometry();
        EXPECT_GT(r.left(), bar.right());
        EXPECT_LE(value->fontMetrics().horizontalAdvance(widest), r.width() - 2);
        // Nothing of the caption of the next column or the frame is covered.
        for (QWidget* other : dlg.Page()->findChildren<QLabel*>()) {
            if (other == value || dlg.IdOf(other) < 0)
                continue;
            EXPECT_FALSE(other->geometry().intersects(r)) << dlg.IdOf(other);
        }
        // The digits as drawn: all of them inside the label, clear of the bar and its handle at the end.
        int left = INT32_MAX, right = -1;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (picture.pixelColor(x, y) != background) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0);
        EXPECT_GT(left, r.left());
        EXPECT_LT(right, r.right());
        EXPECT_GE(left - bar.right(), 3);
    }
}

TEST_F(WindowRoomTest, TheFailureReasonStaysOnOneLine)
{
    OpenWindow();
    int lines = 0;
    bool wide = false;
    m_boxes.onShow = [&](QDialog* d) {
        // Once the box has laid itself out, before the catcher closes it.
        QMetaObject::invokeMethod(
            d,
            [&, d] {
                auto* reason = d->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
                if (!reason)
                    return;
                const QFontMetrics fm(reason->font());
                lines = reason->contentsRect().height() / fm.lineSpacing();
                wide = reason->width() >= fm.horizontalAdvance(reason->text());
            },
            Qt::QueuedConnection);
    };
    SetPortText(QStringLiteral("COM5"));
    Click(ids::IDC_CONNECT);
    ASSERT_EQ(m_boxes.Count(), 1);
    EXPECT_EQ(m_boxes.Last().text, QStringLiteral("Connection failure!"));
    EXPECT_GT(m_boxes.Last().detail.size(), 30) << m_boxes.Last().detail.toStdString();
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(wide);
}

} // namespace

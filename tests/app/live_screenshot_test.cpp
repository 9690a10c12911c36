// Pictures of the window connected to the virtual board with live values on every panel,
// saved into the build tree for the README.
#include "tests/app/live_fixture.h"

#include <QDir>
#include <QPixmap>
#include <QTest>

using namespace livetest;

namespace {

// A board whose clock and self-tests stand still, so that pictures do not change from run to run.
class PictureTest : public LiveTest {
protected:
    void SetUp() override
    {
        BoardOptions o = Options();
        o.selfTestTime = std::chrono::hours(1);
        o.clock = std::make_shared<ManualBoardClock>(std::chrono::hours(2));
        OpenWindow();
        StartBoard(o);
    }
};

} // namespace

TEST_F(PictureTest, ConnectedWindowPicture)
{
    const uint8_t inputs[6] = {0x81, 0x3C, 0xF0, 0x0F, 0xAA, 0x55};
    for (int p = 0; p < 6; ++p)
        m_board->Set(VarId(IO_DIG_IN, p), inputs[p]);
    const uint16_t outputs[8] = {0, 8192, 16384, 24576, 32768, 45000, 60000, 0xFFFF};
    for (int k = 0; k < 8; ++k)
        m_board->Set(VarId(IO_ANALOG_OUT, k), outputs[k]);
    m_board->Set(VarId(IO_DIG_OUT, 1), 0xC3);
    m_board->Set(VarId(COMM_TEST_SELECT), 3);
    m_board->Set(VarId(XBUS_TEST), 2);
    m_board->Set(VarId(XBUS_LINES), 0x01);
    m_board->Set(VarId(RTC_TIME), 0x495CB040);
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitUntil([&] {
        return m_dlg->InputGate(5)->ShownByte() == 0x55 && m_dlg->OutputGate(1)->ShownByte() == 0xC3
               && m_dlg->ItemText(ids::IDC_COMM_STATE) == QStringLiteral("Running")
               && m_dlg->ItemText(ids::IDC_XBUS_STATE) == QStringLiteral("Addr test")
               && Item(ids::IDC_XBUS_A)->isEnabled() && m_dlg->AoEdit(7)->text() == QStringLiteral("65536")
               && m_dlg->ItemText(ids::IDC_CALIBRATION) == QStringLiteral("0x11");
    }));
    ASSERT_TRUE(WaitText(ids::IDC_RTC_TIME, QStringLiteral("01/01/09 12:00:00")));

    const QString dir = QStringLiteral(BRISKO_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    const QPixmap picture = m_dlg->grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(dir + QStringLiteral("/connected.png")));
}

// The window as a screen at scale 1.5 and 2 shows it, with the example descriptions, live
// values and the keyboard focus on a cell of an output gate, whose dotted mark the pictures show.
TEST_F(PictureTest, KeyboardPicturesAtScales)
{
    m_board->Set(VarId(IO_DIG_OUT, 2), 0x96);
    m_board->Set(VarId(RTC_TIME), 0x495CB040);
    m_dlg->LoadDescriptions(QStringLiteral(BRISKO_SOURCE_DIR "/descriptions/examples/board.xml").toStdU16String());
    ASSERT_TRUE(ConnectToBoard());
    CDigGate* gate = m_dlg->OutputGate(2);
    ASSERT_TRUE(WaitUntil([&] { return gate->ShownByte() == 0x96 && m_dlg->InputGate(2)->ShownByte() == 0x96; }));
    ASSERT_TRUE(WaitText(ids::IDC_RTC_TIME, QStringLiteral("01/01/09 12:00:00")));

    m_dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dlg.get()));
    gate->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(m_dlg->windowHandle(), Qt::Key_Right);
    ASSERT_EQ(gate->FocusCell(), 3);

    const QString dir = QStringLiteral(BRISKO_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const qreal ratio : {1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        gate->setFocus();
        const QImage focused = RenderAt(*m_dlg, ratio);
        EXPECT_TRUE(focused.save(dir + QStringLiteral("/window@%1x.png").arg(ratio)));
        Item(ids::IDC_CONNECT)->setFocus();
        const QImage unfocused = RenderAt(*m_dlg, ratio);

        // Within the gate the pictures differ only by the mark: inside cell 3, clear of its
        // frame, on the edge of a rectangle.
        const QRect area = DevicePixels(QRect(gate->mapTo(m_dlg.get(), QPoint(0, 0)), gate->size()), ratio);
        const QRect cell = DevicePixels(gate->CellRect(3).translated(gate->mapTo(m_dlg.get(), QPoint(0, 0))), ratio);
        QRect mark;
        int differing = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (focused.pixel(x, y) != unfocused.pixel(x, y)) {
                    mark = mark.united(QRect(x, y, 1, 1));
                    ++differing;
                }
        ASSERT_GT(differing, 20);
        EXPECT_TRUE(cell.adjusted(2, 2, -2, -2).contains(mark)) << mark.x() << "," << mark.y() << " " << mark.width() << "x" << mark.height();
        EXPECT_GE(mark.width(), cell.width() / 2);
        EXPECT_GE(mark.height(), cell.height() / 2);
        for (int y = mark.top() + 1; y < mark.bottom(); ++y)
            for (int x = mark.left() + 1; x < mark.right(); ++x)
                EXPECT_EQ(focused.pixel(x, y), unfocused.pixel(x, y)) << x << "," << y;
    }
}

// A picture of the window connected to the virtual board with live values on every panel,
// saved into the build tree for the README.
#include "tests/app/live_fixture.h"

#include <QDir>
#include <QPixmap>

using namespace livetest;

TEST_F(LiveTest, ConnectedWindowPicture)
{
    BoardOptions o = Options();
    o.selfTestTime = std::chrono::hours(1);
    o.clock = std::make_shared<ManualBoardClock>(std::chrono::hours(2));
    OpenWindow();
    StartBoard(o);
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

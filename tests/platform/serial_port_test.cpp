/*
 * Checks the serial port functions against a pseudo-terminal: the code under test opens the slave
 * end, while the test plays the device on the master end. Most tests take their port from the Open
 * helper, read the descriptor behind it to check line settings, and hand the port back to
 * SerialPortClose. The I/O tests cover the ways a blocked call can end: room in the line, a
 * wake-up, a time limit or a hang-up. Failed opens are judged by both the reason code and the text
 * meant for a user.
 */
#include "platform/posix/serial_descriptor.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using testsupport::PtyPair;
using testsupport::TempDir;

struct OpenResult {
    bool ok;
    SerialFailure why;
    std::string detail;
    SerialPort port;
};

OpenResult Open(const std::string& path)
{
    OpenResult r{};
    // Preset to a value no test expects, so that None after a good open shows SerialPortOpen wrote
    // it.
    r.why = SerialFailure::Other;
    r.ok = SerialPortOpen(&r.port, path, &r.why, &r.detail);
    return r;
}

TEST(SerialPortOpen, ConfiguresARawLineAt115200)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // Cooked settings first, so the open has something to undo.
    termios cooked{};
    ASSERT_EQ(tcgetattr(pty.master(), &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL | IXON | IXOFF;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_cflag |= PARENB | CSTOPB;
    // On Linux, settings applied through the master are those of the slave's line, so the open
    // below meets a cooked line.
    ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &cooked), 0);

    OpenResult r = Open(pty.slavePath());
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.why, SerialFailure::None);
    termios tio{};
    ASSERT_EQ(tcgetattr(SerialPortDescriptor(r.port), &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    // CSIZE is a mask of several bits, so the character size is compared as a whole rather than
    // tested bit by bit.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // Zero for both VMIN and VTIME makes a read return at once with whatever has arrived, leaving
    // the waiting to SerialPortWaitReadable.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
    const int flags = fcntl(SerialPortDescriptor(r.port), F_GETFL);
    EXPECT_TRUE(flags & O_NONBLOCK);
    // Close-on-exec belongs to the descriptor and not to the open file, hence F_GETFD here and
    // F_GETFL above.
    EXPECT_TRUE(fcntl(SerialPortDescriptor(r.port), F_GETFD) & FD_CLOEXEC);
    SerialPortClose(&r.port);
    EXPECT_EQ(SerialPortDescriptor(r.port), -1);
}

TEST(SerialPortOpen, FailureReasons)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string regular = dir.Path() + "/plain-file";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is opened as a port.
    std::ofstream(regular) << "not a port";

    struct Case {
        const char* name;
        std::string path;
        SerialFailure why;
        const char* text;
    };
    const Case cases[] = {
        {"missing", dir.Path() + "/ttyNothing", SerialFailure::NoDevice, "no such device"},
        {"missing directory", dir.Path() + "/none/ttyS0", SerialFailure::NoDevice, "no such device"},
        {"regular file", regular, SerialFailure::NotSerial, "not a serial device"},
        {"directory", dir.Path(), SerialFailure::NotSerial, "not a serial device"},
        {"character device without a terminal", "/dev/null", SerialFailure::NotSerial, "not a serial device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenResult r = Open(c.path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.why, c.why);
        EXPECT_NE(r.detail.find(c.path), std::string::npos) << r.detail;
        EXPECT_NE(r.detail.find(c.text), std::string::npos) << r.detail;
        // A failed open leaves no descriptor in the port, which is why the loop has nothing to
        // close.
        EXPECT_EQ(SerialPortDescriptor(r.port), -1);
    }
}

TEST(SerialPortOpen, SecondOpenWhileHeldIsBusyAndFreedByClose)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    OpenResult first = Open(pty.slavePath());
    ASSERT_TRUE(first.ok) << first.detail;
    // Both opens come from one process, so the hold has to work between descriptors; a lock owned
    // by the process would let this one through.
    OpenResult second = Open(pty.slavePath());
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.why, SerialFailure::Busy);
    EXPECT_NE(second.detail.find("busy"), std::string::npos);
    SerialPortClose(&first.port);

    OpenResult third = Open(pty.slavePath());
    EXPECT_TRUE(third.ok) << third.detail;
    SerialPortClose(&third.port);
}

TEST(SerialPortOpen, PermissionDeniedNamesTheDialoutGroup)
{
    // Root passes over the mode bits, so mode 0 below would not make the open fail.
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens any device";
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(chmod(pty.slavePath().c_str(), 0), 0);
    OpenResult r = Open(pty.slavePath());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, SerialFailure::PermissionDenied);
    EXPECT_NE(r.detail.find("dialout"), std::string::npos);
}

TEST(SerialPortIo, WriteAllWaitsForRoomAndDeliversEveryByte)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    OpenResult r = Open(pty.slavePath());
    ASSERT_TRUE(r.ok) << r.detail;
    // Far more than the pty holds, so the write must wait for the reader repeatedly.
    std::vector<uint8_t> data(300000);
    // The i / 256 term keeps neighbouring 256-byte blocks different: byte 0 is 0 but byte 256 is
    // 1792 + 1, which truncates to 1. A lost or repeated block therefore shows up in the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + i / 256);
    std::vector<uint8_t> got;
    // The reader has to run beside the write, which could not finish otherwise. It alone touches
    // got until join, after which the comparison can read it.
    std::thread reader([&] { got = pty.Read(data.size(), std::chrono::milliseconds(20000)); });
    uint64_t calls = 0;
    EXPECT_TRUE(SerialPortWriteAll(&r.port, data.data(), data.size(), &calls));
    reader.join();
    EXPECT_EQ(got, data);
    EXPECT_GT(calls, 1u);
    SerialPortClose(&r.port);
}

TEST(SerialPortIo, WakeEndsAWaitAndAFullWrite)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    OpenResult r = Open(pty.slavePath());
    ASSERT_TRUE(r.ok) << r.detail;
    // Sent before anything waits, so the wake-up has to be remembered. The calls below also show
    // that seeing it does not use it up: one wake ends the wait, the pause and the write.
    SerialPortWake(&r.port);
    EXPECT_EQ(SerialPortWaitReadable(&r.port, -1), SerialWait::Woken);
    EXPECT_TRUE(SerialPortPause(&r.port, -1));
    // Nobody reads the master: the write fills the line and then sees the wake-up.
    std::vector<uint8_t> data(1 << 20, 0x55);
    EXPECT_FALSE(SerialPortWriteAll(&r.port, data.data(), data.size(), nullptr));
    SerialPortClose(&r.port);
}

TEST(SerialPortIo, WriteGivesUpOnALineThatTakesNothing)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    OpenResult r = Open(pty.slavePath());
    ASSERT_TRUE(r.ok) << r.detail;
    // Output suspended, as by a device that never drains: no byte leaves.
    ASSERT_EQ(tcflow(SerialPortDescriptor(r.port), TCOOFF), 0);
    const std::vector<uint8_t> data = {1, 2, 3, 4};
    // The last argument limits the wait to 50 ms; without a limit the suspended line would hold
    // the call.
    EXPECT_FALSE(SerialPortWriteAll(&r.port, data.data(), data.size(), nullptr, 50));
    ASSERT_EQ(tcflow(SerialPortDescriptor(r.port), TCOON), 0);
    EXPECT_TRUE(SerialPortWriteAll(&r.port, data.data(), data.size(), nullptr, 5000));
    // A part of the failed attempt left in the line would come first, for example 1, 2, 1, 2 in
    // place of 1, 2, 3, 4.
    EXPECT_EQ(pty.Read(data.size()), data);
    SerialPortClose(&r.port);
}

TEST(SerialPortIo, HungUpLineIsReportedNotSpunOn)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    OpenResult r = Open(pty.slavePath());
    ASSERT_TRUE(r.ok) << r.detail;
    ASSERT_TRUE(pty.Write({1, 2, 3}));
    // Makes sure the bytes have reached the slave before the master goes away.
    ASSERT_EQ(SerialPortWaitReadable(&r.port, 5000), SerialWait::Ready);
    pty.CloseMaster();
    // Bytes that came before the hang-up may still be read; after them the line reports gone.
    uint8_t buffer[16];
    long got = 0;
    // Ends at the first negative result; the cap of ten rounds turns a line that never reports the
    // hang-up into a failure instead of an endless loop.
    for (int i = 0; i < 10 && got >= 0; ++i) {
        const SerialWait w = SerialPortWaitReadable(&r.port, 5000);
        ASSERT_NE(w, SerialWait::Timeout);
        // The hang-up may surface as a failed read or as a wait result other than Ready; both
        // become -1.
        got = w == SerialWait::Ready ? SerialPortRead(&r.port, buffer, sizeof buffer) : -1;
    }
    EXPECT_EQ(got, -1);
    const uint8_t byte = 0x42;
    EXPECT_FALSE(SerialPortWriteAll(&r.port, &byte, 1, nullptr));
    SerialPortClose(&r.port);
}

} // namespace

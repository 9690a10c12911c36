/*
 * Checks how a virtual board claims a place on a terminal device, shares the number range with
 * other boards and gives its place back. The board normally opens a pseudo-terminal and publishes
 * it as a COMn symlink in the fixture's port directory; one test hands it a device by name
 * instead. Alias tests prepare the directory first, start boards, then look at the links on disk.
 * Traffic tests send framed requests and compare whole answers, so an echo, a translated control
 * byte or a receiver stuck in junk shows up as a mismatch or a timeout.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "board/catalogue.h"
#include "platform/com_ports.h"
#include "tests/sim/board_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A com of 0 lets the board pick the first free number, any other value asks for exactly that one.
// Refusal comes back as a null pointer, with the reason in error when the caller passed one.
std::unique_ptr<VirtualBoard> StartIn(const std::string& dir, unsigned com = 0, std::string* error = nullptr)
{
    BoardOptions options;
    options.portDir = dir;
    options.comNumber = com;
    return VirtualBoard::StartOnPty(options, error);
}

// The error_code overload keeps a missing path or a plain file from throwing; both give an empty
// string, which then fails the comparison in the test.
std::string LinkTarget(const std::string& path)
{
    std::error_code ec;
    return fs::read_symlink(path, ec).string();
}

class BoardTransport : public BoardOnPty {};

TEST_F(BoardTransport, RegistersTheFirstFreeAliasAndRemovesItOnStop)
{
    auto first = StartIn(PortDir());
    auto second = StartIn(PortDir());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->ComNumber(), 200u);
    EXPECT_EQ(second->ComNumber(), 201u);
    EXPECT_EQ(first->AliasPath(), PortDir() + "/COM200");
    EXPECT_EQ(LinkTarget(first->AliasPath()), first->DevicePath());
    EXPECT_TRUE(PortDirectoryIsSafe(PortDir()));
    EXPECT_EQ(ComAliasStateOf(PortDir(), 200), ComAliasState::Owned);
    // The second Stop must be harmless: the alias is already gone and the number may belong to
    // another board by then.
    first->Stop();
    first->Stop();
    // is_symlink looks at the link itself, so a leftover link to a closed terminal would still be
    // caught here; exists would follow it and report nothing.
    EXPECT_FALSE(fs::is_symlink(PortDir() + "/COM200"));
    EXPECT_FALSE(fs::exists(PortDir() + "/COM200.owner"));
    EXPECT_TRUE(fs::is_symlink(PortDir() + "/COM201"));
    auto third = StartIn(PortDir());
    ASSERT_TRUE(third);
    EXPECT_EQ(third->ComNumber(), 200u);
    // Destroying a running board has to clean up just as an explicit Stop does.
    second.reset();
    EXPECT_FALSE(fs::is_symlink(PortDir() + "/COM201"));
}

TEST_F(BoardTransport, TakesAChosenNumberOnlyWhenFree)
{
    auto board = StartIn(PortDir(), 7);
    ASSERT_TRUE(board);
    EXPECT_EQ(board->ComNumber(), 7u);
    EXPECT_TRUE(fs::is_symlink(PortDir() + "/COM7"));
    std::string error;
    EXPECT_FALSE(StartIn(PortDir(), 7, &error));
    EXPECT_NE(error.find("COM7"), std::string::npos) << error;
    // 256 is refused although no board holds it, so being free is not enough; the number must also
    // be in range.
    EXPECT_FALSE(StartIn(PortDir(), 256, &error));
    // The refused attempt must not have replaced the link of the board that holds COM7.
    EXPECT_EQ(LinkTarget(PortDir() + "/COM7"), board->DevicePath());
}

TEST_F(BoardTransport, ReusesAnAliasThatLeadsNowhere)
{
    ASSERT_TRUE(fs::create_directories(PortDir()));
    // The directory must be closed to group and others before a board will use it, and
    // create_directories leaves the mode to the umask.
    fs::permissions(PortDir(), fs::perms::owner_all);
    fs::create_symlink(m_dir.Path() + "/gone", PortDir() + "/COM200");
    fs::create_symlink("/dev/null", PortDir() + "/COM201");
    auto board = StartIn(PortDir());
    ASSERT_TRUE(board);
    EXPECT_EQ(board->ComNumber(), 200u);
    // 200 is now held by the first board and 201 leads to something that exists, so the search
    // goes on to 202 and leaves the foreign link alone.
    auto next = StartIn(PortDir());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->ComNumber(), 202u);
    EXPECT_EQ(LinkTarget(PortDir() + "/COM201"), "/dev/null");
}

TEST_F(BoardTransport, RefusesAPortDirectoryOthersCanReach)
{
    ASSERT_TRUE(fs::create_directories(PortDir()));
    chmod(PortDir().c_str(), 0755);
    std::string error;
    EXPECT_FALSE(StartIn(PortDir(), 0, &error));
    EXPECT_FALSE(error.empty());
    // The refusal has to come before anything is created, so no link or owner file may be left.
    EXPECT_TRUE(fs::is_empty(PortDir()));
}

TEST_F(BoardTransport, SurvivesTheToolClosingAndReopeningWithoutEcho)
{
    Start();
    EXPECT_EQ(Ask(ListRequest(1, {RTC_TIME})).size(), 12u);
    for (int round = 0; round < 3; ++round) {
        // The old line is closed before the new one opens; with the assignment alone, the new one
        // would be open before the old was destroyed and the board would never see the gap.
        m_line.reset();
        m_line = std::make_unique<BoardLine>(m_board->AliasPath());
        ASSERT_TRUE(m_line->IsOpen());
        const Bytes request = WireFrame(WriteRequest(2, VarId(IO_DIG_OUT, 1), {0x03}));
        ASSERT_TRUE(m_line->Send(request));
        // Raw line: no echo of the request, no 0x03 turned into a signal, exactly the answer.
        const Bytes expected = WireFrame(WriteAnswer(2, VarId(IO_DIG_OUT, 1)));
        EXPECT_EQ(m_line->Read(expected.size()), expected);
    }
}

// The test keeps the master side and gives the board the slave side by name, so it can play the
// peer and later cut the line.
TEST_F(BoardTransport, RunsOnASerialDeviceAndOutlivesItsHangup)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // The slave side can be opened only after grantpt and unlockpt have run on the master.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    char name[128];
    ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
    std::string error;
    auto board = VirtualBoard::StartOnDevice(name, BoardOptions{}, &error);
    ASSERT_TRUE(board) << error;
    EXPECT_EQ(board->ComNumber(), 0u);
    EXPECT_EQ(board->DevicePath(), name);
    EXPECT_TRUE(board->AliasPath().empty());

    const Bytes request = WireFrame(ListRequest(5, {VarId(IO_DIG_IN, 2)}));
    ASSERT_EQ(write(master, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    const Bytes expected = WireFrame({0x00, 5, 0xEB, 1, 0x09, 0x00, 0x01, 0x00, 0x00});
    Bytes got;
    // The answer may arrive in pieces, so reads are collected until it is complete. The poll limit
    // of 100 ms lets the loop look at the 5 s deadline even when nothing arrives.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{.fd = master, .events = POLLIN, .revents = 0};
        if (poll(&p, 1, 100) > 0) {
            uint8_t buffer[256];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
        }
    }
    EXPECT_EQ(got, expected);
    close(master); // the line hangs up under the board
    EXPECT_TRUE(board->WaitFor([](const BoardStats& s) { return s.answersSent == 1; }));
    board->Stop();

    EXPECT_FALSE(VirtualBoard::StartOnDevice(m_dir.Path() + "/missing", BoardOptions{}, &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    EXPECT_FALSE(VirtualBoard::StartOnDevice("/dev/null", BoardOptions{}, &error)); // no tty behind it
}

TEST_F(BoardTransport, ShrugsOffGarbageAndStillAnswers)
{
    Start();
    // A fixed seed makes the junk the same on each run, so a failure can be repeated.
    uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        return static_cast<uint8_t>(x >> 24);
    };
    Bytes junk;
    for (int i = 0; i < 20000; ++i) {
        // Of the 256 values, 8 give a frame start, 4 an oversized frame, 4 a well-formed frame
        // with random content and the other 240 a single random byte.
        const uint8_t pick = next();
        if (pick < 8) {
            junk.insert(junk.end(), {0x10, 0x01}); // frame starts, often never finished
        } else if (pick < 12) {
            const Bytes big = WireFrame(Bytes(2000, 0x80)); // longer than any request
            junk.insert(junk.end(), big.begin(), big.end());
        } else if (pick < 16) {
            Bytes m = {0x80, next(), next()};
            for (int n = next() % 12; n > 0; --n)
                m.push_back(next());
            const Bytes f = WireFrame(m); // good CRC, arbitrary content
            junk.insert(junk.end(), f.begin(), f.end() - static_cast<long>(next() % 3)); // some truncated
        } else {
            junk.push_back(next());
        }
    }
    ASSERT_TRUE(m_line->Send(junk));
    ASSERT_TRUE(m_line->Send({0x10, 0x42, 0x10, 0x42})); // whatever state the receiver is in, back to hunting
    // Junk frames with a good CRC may have been answered too, so the loop below skips frames until
    // the one that matches this request turns up.
    ASSERT_TRUE(m_line->SendFrame(ListRequest(0xC3, {VarId(IO_DIG_IN, 0), CALIBRATION})));
    const Bytes expected = ListAnswer(0xC3, {VarId(IO_DIG_IN, 0), CALIBRATION});
    bool found = false;
    for (int i = 0; i < 100000 && !found; ++i) {
        const auto frame = m_line->ReadFrame();
        ASSERT_TRUE(frame) << "no answer after the garbage";
        found = frame->message == expected;
    }
    EXPECT_TRUE(found);
    EXPECT_GT(m_board->Stats().framesDropped, 0u);
}

} // namespace

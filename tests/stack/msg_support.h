#pragma once
// Shared fixtures of the message-layer and exchange suites: a private port directory, the
// virtual board on a pty, a hand-driven pty peer for frames the board never sends, a recorder
// for the hooks, and helpers that wait for conditions with a deadline. Where the system has no
// pseudo-terminals (Windows) the board and the peer are on lines in memory under their COM
// numbers instead, which the same serial driver opens.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if BRISKO_HAVE_PTY
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "tests/support/pty.h"
#else
#include "platform/loopback_port.h"
#endif

#include "sim/virtual_board.h"
#include "stack/core.h"
#include "stack/msg.h"
#include "stack/varex.h"
#include "tests/support/leak_check.h"
#include "tests/support/wire.h"

namespace msgtest {

using namespace std::chrono_literals;

// The core without its tick thread: time moves only by AdvanceTick, so time-outs are exact.
inline void EnsureManualCore()
{
    static std::once_flag once;
    std::call_once(once, [] { CoreStartManualTick(); });
}
inline void AdvanceTick(uint32_t ms) { TickAdvanceForTest(ms); }

// The real core for a whole program instead, its tick stopped before the process exits; a
// program registers it with ::testing::AddGlobalTestEnvironment.
class RealCore : public ::testing::Environment {
public:
    void SetUp() override { CoreStart(); }
    void TearDown() override
    {
        TickStop();
        CoreResetHooks();
    }
};

using testsupport::WaitUntil;

// Runs the message layer's service on this thread until pred holds.
inline bool ServiceUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5000ms)
{
    return WaitUntil(
        [&] {
            MsgService(TheMsgLayer());
            return pred();
        },
        timeout);
}

inline size_t OpenDescriptors() { return size_t(testsupport::DescriptorCount()); }
inline size_t Threads() { return size_t(testsupport::ThreadCount()); }

struct Event {
    enum Kind { List, Written, Value, Byte, Error, Other, Failure, LinkUp, LinkDown, CrcError, Short };
    explicit Event(Kind k)
        : kind(k)
    {
    }
    Kind kind;
    uint32_t id = 0;
    std::vector<uint32_t> ids;
    std::vector<uint8_t> values;
    uint16_t code = 0;
    uint8_t txSeq = 0;
};

// Hooks are plain function pointers, so the recorder is one per process.
class Recorder {
public:
    static Recorder& Get()
    {
        static Recorder r;
        return r;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_events.clear();
    }
    void Add(Event e)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_events.push_back(std::move(e));
        if (m_onAdd)
            m_onAdd(m_events.back());
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_events;
    }
    size_t Count(Event::Kind k)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        size_t n = 0;
        for (const Event& e : m_events)
            n += e.kind == k;
        return n;
    }
    std::vector<Event> Of(Event::Kind k)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        std::vector<Event> out;
        for (const Event& e : m_events)
            if (e.kind == k)
                out.push_back(e);
        return out;
    }
    std::function<void(const Event&)> m_onAdd;

private:
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

inline uint8_t TxSeq(BufferNode* tx) { return tx && tx->data ? tx->data[1] : 0; }

inline void RecList(MsgLayer*, uint32_t count, const uint32_t* ids, const uint8_t* values, uint32_t len)
{
    Event e{Event::List};
    e.ids.assign(ids, ids + count);
    e.values.assign(values, values + len);
    Recorder::Get().Add(std::move(e));
}
inline void RecWritten(MsgLayer*, uint32_t id)
{
    Event e{Event::Written};
    e.id = id;
    Recorder::Get().Add(std::move(e));
}
inline void RecValue(MsgLayer*, uint32_t id, const uint8_t* value)
{
    Event e{Event::Value};
    e.id = id;
    e.values.assign(value, value + 256);
    Recorder::Get().Add(std::move(e));
}
inline void RecByte(MsgLayer*, uint8_t b)
{
    Event e{Event::Byte};
    e.id = b;
    Recorder::Get().Add(std::move(e));
}
inline void RecError(MsgLayer*, uint16_t code, BufferNode* tx, BufferNode*)
{
    Event e{Event::Error};
    e.code = code;
    e.txSeq = TxSeq(tx);
    Recorder::Get().Add(std::move(e));
}
inline void RecOther(MsgLayer*, BufferNode* tx, BufferNode* rx)
{
    Event e{Event::Other};
    e.txSeq = TxSeq(tx);
    e.values.assign(rx->data, rx->data + rx->length);
    Recorder::Get().Add(std::move(e));
}
inline void RecFailure(MsgLayer*, BufferNode* tx)
{
    Event e{Event::Failure};
    e.txSeq = TxSeq(tx);
    Recorder::Get().Add(std::move(e));
}
inline void RecLinkUp(MsgLayer*, BufferNode*) { Recorder::Get().Add(Event{Event::LinkUp}); }
inline void RecLinkDown(MsgLayer*, BufferNode*) { Recorder::Get().Add(Event{Event::LinkDown}); }
inline void RecCrcError(MsgLayer*, BufferNode*, BufferNode*) { Recorder::Get().Add(Event{Event::CrcError}); }
inline void RecShort(MsgLayer*, BufferNode* tx, BufferNode* rx)
{
    Event e{Event::Short};
    e.txSeq = TxSeq(tx);
    e.values.assign(rx->data, rx->data + rx->length);
    Recorder::Get().Add(std::move(e));
}

inline void InstallRecorder()
{
    MsgInstallHooks(TheMsgLayer(), {.value = RecValue,
                                    .written = RecWritten,
                                    .list = RecList,
                                    .error = RecError,
                                    .failure = RecFailure,
                                    .byte = RecByte,
                                    .other = RecOther,
                                    .linkUp = RecLinkUp,
                                    .linkDown = RecLinkDown,
                                    .crcError = RecCrcError,
                                    .shortAnswer = RecShort});
}

#if BRISKO_HAVE_PTY
// A private port directory for aliases, pointed at by the driver's port paths.
using PortDir = testsupport::ScopedPortDir;
#else
// Lines in memory need no directory.
class PortDir {
public:
    const std::string& Path() const { return m_none; }

private:
    std::string m_none;
};
#endif

// The virtual board with these options: on a pty with its alias in dir, or on a line in memory.
inline std::unique_ptr<VirtualBoard> StartBoardWith(const PortDir& dir, BoardOptions o, std::string* error)
{
#if BRISKO_HAVE_PTY
    o.portDir = dir.Path();
    return VirtualBoard::StartOnPty(o, error);
#else
    (void)dir;
    return VirtualBoard::StartInProcess(o, error);
#endif
}

inline std::unique_ptr<VirtualBoard> StartBoard(const PortDir& dir, BoardFaults faults = {})
{
    BoardOptions o;
    o.faults = faults;
    std::string error;
    auto board = StartBoardWith(dir, o, &error);
    EXPECT_TRUE(board) << error;
    return board;
}

// A fresh recorder and the exchange open on a new virtual board in dir.
inline void OpenOnBoard(const PortDir& dir, std::unique_ptr<VirtualBoard>& board)
{
    Recorder::Get().Clear();
    board = StartBoard(dir);
    ASSERT_TRUE(board);
    ASSERT_TRUE(VarExchangeOpen(static_cast<uint8_t>(board->ComNumber())));
    InstallRecorder();
}

using testsupport::Le32;

#if BRISKO_HAVE_PTY
// The far end of a pty with its alias COM<number> in dir.
class PeerLine {
public:
    PeerLine(const PortDir& dir, unsigned number)
    {
        if (!m_pty.ok())
            return;
        m_alias = dir.Path() + "/COM" + std::to_string(number);
        if (symlink(m_pty.slavePath().c_str(), m_alias.c_str()) != 0)
            return;
        // Keeps the slave side from hanging up between the tool's opens.
        m_slaveKeep = open(m_pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PeerLine()
    {
        if (m_slaveKeep >= 0)
            close(m_slaveKeep);
        if (!m_alias.empty())
            unlink(m_alias.c_str());
    }
    bool Write(const std::vector<uint8_t>& bytes) { return m_pty.Write(bytes); }
    // Waits up to `wait` for bytes and appends what there is.
    void Read(std::vector<uint8_t>& in, std::chrono::milliseconds wait)
    {
        pollfd p{m_pty.master(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(wait.count()));
        uint8_t buf[512];
        const ssize_t n = read(m_pty.master(), buf, sizeof buf);
        if (n > 0)
            in.insert(in.end(), buf, buf + n);
    }

private:
    testsupport::PtyPair m_pty;
    int m_slaveKeep = -1;
    std::string m_alias;
};
#else
// The far end of a line in memory under COM<number>.
class PeerLine {
public:
    PeerLine(const PortDir&, unsigned number) : m_port(number) {}
    bool Write(const std::vector<uint8_t>& bytes)
    {
        m_port.Write(bytes.data(), bytes.size());
        return m_port.Ok();
    }
    void Read(std::vector<uint8_t>& in, std::chrono::milliseconds wait)
    {
        m_port.WaitReadable(wait);
        uint8_t buf[512];
        const size_t n = m_port.Read(buf, sizeof buf);
        in.insert(in.end(), buf, buf + n);
    }

private:
    LoopbackPort m_port;
};
#endif

// The far end of a line played by hand: reads the tool's frames, writes frames of any content.
class LinePeer {
public:
    explicit LinePeer(const PortDir& dir, unsigned number = 201)
        : m_number(number)
        , m_line(dir, number)
    {
    }
    uint8_t Number() const { return static_cast<uint8_t>(m_number); }

    void SendRaw(const std::vector<uint8_t>& bytes) { EXPECT_TRUE(m_line.Write(bytes)); }
    void Send(const std::vector<uint8_t>& message, bool goodCrc = true)
    {
        SendRaw(testsupport::WireFrame(message, goodCrc));
    }

    // The next complete message from the tool (CRC checked and stripped), or empty on time-out.
    std::vector<uint8_t> Receive(std::chrono::milliseconds timeout = 5000ms)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto m = TakeFrame(); !m.empty())
                return m;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            m_line.Read(m_in, std::min(left, std::chrono::milliseconds(50)));
        }
    }
    // Whether nothing at all arrives within the window (used only to show absence).
    bool Quiet(std::chrono::milliseconds window) { return Receive(window).empty(); }

private:
    std::vector<uint8_t> TakeFrame()
    {
        for (;;) {
            size_t start = 0;
            while (start + 1 < m_in.size() && !(m_in[start] == 0x10 && m_in[start + 1] == 0x01))
                ++start;
            if (start + 1 >= m_in.size())
                return {};
            std::vector<uint8_t> body;
            size_t i = start + 2;
            bool done = false;
            while (i < m_in.size()) {
                if (m_in[i] == 0x10) {
                    if (i + 1 >= m_in.size())
                        return {};
                    if (m_in[i + 1] == 0x10) {
                        body.push_back(0x10);
                        i += 2;
                        continue;
                    }
                    done = m_in[i + 1] == 0x03;
                    i += 2;
                    break;
                }
                body.push_back(m_in[i++]);
            }
            if (!done && i >= m_in.size())
                return {};
            m_in.erase(m_in.begin(), m_in.begin() + static_cast<long>(i));
            if (!done || body.size() < 2)
                continue;
            const uint16_t got = static_cast<uint16_t>(body[body.size() - 2] | body[body.size() - 1] << 8);
            body.resize(body.size() - 2);
            if (got != testsupport::LineCrc(body))
                continue;
            return body;
        }
    }

    unsigned m_number;
    PeerLine m_line;
    std::vector<uint8_t> m_in;
};

} // namespace msgtest

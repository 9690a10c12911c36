#include "cli/cli_run.h"

#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "board/catalogue.h"
#include "board/values.h"
#include "cli/cli_session.h"
#include "platform/com_ports.h"
#include "stack/core.h"
#include "stack/msg.h"
#include "stack/varex.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDefaultExchangeTimeoutMs = 10000;
constexpr uint32_t kDefaultSelfTestTimeoutMs = 30000;

uint32_t Key(uint32_t id) { return VarId(VarNumber(id), VarIndex(id)); }

// The identifiers of the first-run read and of the steady list, as the poll schedule reads them.
std::set<uint32_t> FirstRunIds()
{
    const auto& list = FirstRunReadList();
    return {list.begin(), list.end()};
}

std::set<uint32_t> SteadyIds()
{
    const auto& list = SteadyReadList();
    return {list.begin(), list.end()};
}

std::string Hex16(uint16_t code)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

// One connection: open, wait for events, close; the command decides what the events mean.
class Connection {
public:
    explicit Connection(FILE* err) : m_err(err) {}
    ~Connection() { Close(); }

    bool Open(unsigned port)
    {
        std::string reason;
        if (CliSessionOpen(port, &reason)) {
            m_open = true;
            return true;
        }
        std::fprintf(m_err, "Connection failure!\n");
        if (!reason.empty())
            std::fprintf(m_err, "%s\n", reason.c_str());
        return false;
    }

    void Close()
    {
        if (m_open)
            CliSessionClose();
        m_open = false;
    }

    CliWake Wait(std::vector<CliEvent>& events, std::optional<Clock::time_point> deadline)
    {
        events.clear();
        return CliSessionWait(events, deadline, &m_signal);
    }

    int Interrupted()
    {
        Close();
        std::fprintf(m_err, "Interrupted\n");
        return 128 + m_signal;
    }

    int LinkFailed()
    {
        Close();
        std::fprintf(m_err, "Communication failure\n");
        return kCliExitLink;
    }

    int TimedOut(uint32_t ms, const char* what)
    {
        Close();
        std::fprintf(m_err, "Communication failure\nno %s within %u.%03u s\n", what, ms / 1000, ms % 1000);
        return kCliExitLink;
    }

private:
    FILE* m_err;
    bool m_open = false;
    int m_signal = 0;
};

int RunPorts(FILE* out)
{
    for (const ComPortInfo& p : ListComPorts())
        std::fprintf(out, "COM%u\t%s\t%s\n", p.number, p.device.c_str(), p.description.c_str());
    return std::fflush(out) == 0 ? kCliExitOk : kCliExitUsage;
}

int RunRead(const CliArgs& args, FILE* out, FILE* err)
{
    Connection c(err);
    if (!c.Open(args.port))
        return kCliExitNoPort;
    const uint32_t timeoutMs = args.timeoutMs.value_or(kDefaultExchangeTimeoutMs);
    const std::set<uint32_t> firstRun = FirstRunIds();
    const std::set<uint32_t> steady = SteadyIds();
    std::set<uint32_t> firstSeen, cycleSeen;
    std::map<std::pair<uint16_t, uint8_t>, uint32_t> values;
    uint32_t cycles = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<CliEvent> events;

    while (firstSeen.size() < firstRun.size() || cycles < args.cycles) {
        switch (c.Wait(events, deadline)) {
        case CliWake::kSignal: return c.Interrupted();
        case CliWake::kDeadline: return c.TimedOut(timeoutMs, "complete answer");
        case CliWake::kEvents: break;
        }
        for (const CliEvent& e : events) {
            if (e.kind == CliEvent::kFailure)
                return c.LinkFailed();
            if (e.kind == CliEvent::kError) {
                c.Close();
                std::fprintf(err, "The board refused a read: error code %s\n", Hex16(e.code).c_str());
                return kCliExitRefused;
            }
            if (e.kind != CliEvent::kValue)
                continue;
            values[{VarNumber(e.id), VarIndex(e.id)}] = e.value;
            if (!e.fromList)
                continue;
            const uint32_t key = Key(e.id);
            // The timeout runs from the last answer that brought something new.
            bool progress = false;
            if (firstSeen.size() < firstRun.size()) {
                progress = firstRun.count(key) && firstSeen.insert(key).second;
            } else if (steady.count(key) && cycleSeen.insert(key).second) {
                progress = true;
                if (cycleSeen.size() == steady.size()) {
                    ++cycles;
                    cycleSeen.clear();
                }
            }
            if (progress)
                deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        }
    }
    c.Close();
    for (const auto& [key, value] : values)
        std::fprintf(out, "%s\n", VarValueText(VarId(key.first, key.second), value).c_str());
    return std::fflush(out) == 0 ? kCliExitOk : kCliExitUsage;
}

int RunWatch(const CliArgs& args, FILE* out, FILE* err)
{
    Connection c(err);
    if (!c.Open(args.port))
        return kCliExitNoPort;
    std::optional<Clock::time_point> deadline;
    if (args.watchMs)
        deadline = Clock::now() + std::chrono::milliseconds(*args.watchMs);
    std::vector<CliEvent> events;
    for (;;) {
        const CliWake wake = c.Wait(events, deadline);
        if (wake != CliWake::kEvents)
            break;
        for (const CliEvent& e : events) {
            if (e.kind == CliEvent::kFailure)
                return c.LinkFailed();
            if (e.kind == CliEvent::kError)
                std::fprintf(err, "The board answered with error code %s\n", Hex16(e.code).c_str());
            if (e.kind == CliEvent::kValue)
                std::fprintf(out, "%u %s\n", e.ms, VarValueText(e.id, e.value).c_str());
        }
        // The reader went away (a closed pipe): nobody is watching any more.
        if (std::fflush(out) != 0)
            break;
    }
    c.Close();
    return kCliExitOk;
}

int RunWrite(const CliArgs& args, FILE* err)
{
    Connection c(err);
    if (!c.Open(args.port))
        return kCliExitNoPort;
    const uint32_t timeoutMs = args.timeoutMs.value_or(kDefaultExchangeTimeoutMs);
    const std::vector<CliAssignment>& writes = args.writes;
    size_t confirmed = 0;
    std::optional<uint8_t> lastTag;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<CliEvent> events;

    std::vector<CliQueuedWrite> chain;
    for (const CliAssignment& w : writes)
        chain.push_back({VarId(w.number, w.index), w.size, w.value});
    // A write the open connection will not even queue means the stack has stopped.
    if (!CliSessionWriteInOrder(chain))
        return c.LinkFailed();
    while (confirmed < writes.size()) {
        switch (c.Wait(events, deadline)) {
        case CliWake::kSignal: return c.Interrupted();
        case CliWake::kDeadline: return c.TimedOut(timeoutMs, "confirmation");
        case CliWake::kEvents: break;
        }
        for (const CliEvent& e : events) {
            if (e.kind == CliEvent::kFailure)
                return c.LinkFailed();
            if (confirmed >= writes.size())
                break;
            const CliAssignment& w = writes[confirmed];
            if (e.kind == CliEvent::kError && e.requestType == MSG_VAR_WRITE) {
                c.Close();
                std::fprintf(err, "The board refused %s: error code %s\n",
                             VarValueText(VarId(w.number, w.index), w.value).c_str(), Hex16(e.code).c_str());
                return kCliExitRefused;
            }
            // Counted as the poll thread counts them when it queues the next write.
            if (e.kind != CliEvent::kWritten || (lastTag && *lastTag == e.tag))
                continue;
            if (Key(e.id) != VarId(w.number, w.index))
                continue;
            lastTag = e.tag;
            ++confirmed;
            deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        }
    }
    c.Close();
    return kCliExitOk;
}

int RunSelfTest(const CliArgs& args, FILE* out, FILE* err)
{
    Connection c(err);
    if (!c.Open(args.port))
        return kCliExitNoPort;
    const bool comm = args.test == CliTest::kComm;
    const uint32_t selectId = VarId(comm ? COMM_TEST_SELECT : TWI_TEST_SELECT);
    const uint32_t stateId = VarId(comm ? COMM_TEST_STATE : TWI_TEST_STATE);
    const uint32_t timeoutMs = args.timeoutMs.value_or(kDefaultSelfTestTimeoutMs);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    // As the window's test buttons: stop whatever runs, start the selection, ask for the state.
    const uint8_t stop = 0;
    const uint8_t start = args.selection;
    VarQueueWrite(1, &stop, selectId);
    VarQueueWrite(1, &start, selectId);
    VarQueueRead(stateId);

    unsigned confirmations = 0;
    std::optional<uint8_t> lastTag;
    std::optional<uint8_t> state;
    std::vector<CliEvent> events;
    while (!state || *state < 2) {
        switch (c.Wait(events, deadline)) {
        case CliWake::kSignal: return c.Interrupted();
        case CliWake::kDeadline:
            c.Close();
            std::fprintf(out, "%s\n", state ? CliTestStateText(*state).c_str() : "Pending");
            std::fprintf(err, "The self-test did not end within %u.%03u s\n", timeoutMs / 1000, timeoutMs % 1000);
            return kCliExitTestFail;
        case CliWake::kEvents: break;
        }
        for (const CliEvent& e : events) {
            if (e.kind == CliEvent::kFailure)
                return c.LinkFailed();
            if (e.kind == CliEvent::kError && e.requestType == MSG_VAR_WRITE) {
                c.Close();
                std::fprintf(err, "The board refused %s: error code %s\n",
                             VarValueText(selectId, confirmations == 0 ? 0 : start).c_str(), Hex16(e.code).c_str());
                return kCliExitRefused;
            }
            if (e.kind == CliEvent::kWritten && Key(e.id) == selectId && !(lastTag && *lastTag == e.tag)) {
                lastTag = e.tag;
                ++confirmations;
            }
            // States read before the board took the selection belong to the previous test.
            if (e.kind == CliEvent::kValue && Key(e.id) == stateId && confirmations >= 2)
                state = static_cast<uint8_t>(e.value);
            if (state && *state >= 2)
                break;
        }
    }
    c.Close();
    std::fprintf(out, "%s\n", CliTestStateText(*state).c_str());
    std::fflush(out);
    return *state == 2 ? kCliExitOk : kCliExitTestFail;
}

} // namespace

int CliRun(const CliArgs& args, FILE* out, FILE* err)
{
    if (args.command == CliCommand::kHelp) {
        std::fputs(CliUsage().c_str(), out);
        return kCliExitOk;
    }
    std::string dir = args.portDir;
    if (const char* env = std::getenv("BRISKO_PORT_DIR"); dir.empty() && env && *env)
        dir = env;
    switch (dir.empty() ? PortDirectoryUse::Used : UsePortDirectory(dir)) {
    case PortDirectoryUse::Used: break;
    case PortDirectoryUse::Unsafe:
        // A directory asked for by name that cannot be used would otherwise hide its aliases silently.
        std::fprintf(err,
                     "brisko-cli: the aliases in %s are ignored: the port directory must be a directory of "
                     "yours with no access for group or others\n",
                     dir.c_str());
        break;
    case PortDirectoryUse::Unsupported:
        // The environment may be shared with Linux tools; only an option given here is an error.
        if (!args.portDir.empty()) {
            std::fprintf(err, "brisko-cli: --port-dir: this system numbers its COM ports itself; there are no aliases\n");
            return kCliExitUsage;
        }
        break;
    }
    if (args.command == CliCommand::kPorts)
        return RunPorts(out);

    CoreStart();
    int status = kCliExitUsage;
    switch (args.command) {
    case CliCommand::kRead: status = RunRead(args, out, err); break;
    case CliCommand::kWatch: status = RunWatch(args, out, err); break;
    case CliCommand::kWrite: status = RunWrite(args, err); break;
    case CliCommand::kSelfTest: status = RunSelfTest(args, out, err); break;
    case CliCommand::kHelp:
    case CliCommand::kPorts: break; // run above, without the core
    }
    TickStop();
    CoreResetHooks();
    CoreLockDestroy();
    return status;
}

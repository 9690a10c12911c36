/*
 * Carries out one parsed command and returns the exit status of the process. CliRun answers help,
 * version and the port list without the stack; the other commands run between CoreStart and the
 * teardown at its end. A command that talks to the board opens a Connection, takes events from it
 * in batches and decides what they mean, and Connection's ending methods close the session, print
 * the reason and give the status to return. A plan is handed to CliRunPlan instead, which handles
 * the session itself. Results go to out and failure messages to err, so piped output stays free of
 * them.
 */
#include "cli/cli_run.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "brisko_version.h"
#include "board/catalogue.h"
#include "board/values.h"
#include "cli/cli_plan.h"
#include "cli/cli_session.h"
#include "monitor/frame_text.h"
#include "monitor/stats_text.h"
#include "platform/com_ports.h"
#include "stack/core.h"
#include "stack/msg.h"
#include "stack/stats.h"
#include "stack/tap.h"
#include "stack/varex.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a monitor lets tapped frames wait while no value arrives to wake it.
constexpr auto kTapDrainPeriod = std::chrono::milliseconds(100);

// Reduces an identifier to number and index, the same form VarId gives for a variable picked by
// number, so that identifiers from events can be compared with == and looked up in sets.
uint32_t Key(uint32_t id) { return VarId(VarNumber(id), VarIndex(id)); }

// The identifiers of the first-run read, as the poll schedule reads them.
std::set<uint32_t> FirstRunIds()
{
    const auto& list = FirstRunReadList();
    return {list.begin(), list.end()};
}

std::string Hex16(uint16_t code)
{
    // The prefix, four digits and the terminator take 7 of the 8 bytes, and a 16-bit code never
    // needs more digits; 0x1F prints as 0x001F.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

// The values of read and watch in the format asked for. Names are the catalogue's (or VAR<n>),
// letters, digits and underscores only, so neither CSV nor JSON needs them quoted or escaped.
class ValuePrinter {
public:
    ValuePrinter(FILE* out, CliFormat format, bool timeInText) : m_out(out), m_format(format), m_timeInText(timeInText)
    {
        // The CSV header goes out on construction. RunRead makes its printer only after all values
        // are in, so a read that fails leaves out empty, without even a header.
        if (m_format == CliFormat::kCsv)
            std::fputs("ms,name,index,value\n", m_out);
    }

    void Print(uint32_t ms, uint32_t id, uint32_t value)
    {
        const std::string name = VarNameText(VarNumber(id));
        const unsigned index = VarIndex(id);
        switch (m_format) {
        case CliFormat::kText:
            // The flag concerns the text format alone; CSV and JSON lines carry the time in either
            // case.
            if (m_timeInText)
                std::fprintf(m_out, "%u ", ms);
            std::fprintf(m_out, "%s\n", VarValueText(id, value).c_str());
            break;
        case CliFormat::kCsv:
            std::fprintf(m_out, "%u,%s,%u,%u\n", ms, name.c_str(), index, value);
            break;
        case CliFormat::kJsonl:
            std::fprintf(m_out, "{\"ms\":%u,\"name\":\"%s\",\"index\":%u,\"value\":%u}\n", ms, name.c_str(), index,
                         value);
            break;
        }
    }

private:
    FILE* m_out;
    CliFormat m_format;
    bool m_timeInText;
};

// "IO_DIG_IN[3], CALIBRATION" in catalogue order.
std::string Names(const std::set<uint32_t>& ids)
{
    // The set is sorted by the whole identifier, which need not follow the variable numbers, hence
    // the second sort by number and index.
    std::map<std::pair<uint16_t, uint8_t>, uint32_t> ordered;
    for (uint32_t id : ids)
        ordered[{VarNumber(id), VarIndex(id)}] = id;
    std::string text;
    for (const auto& [key, id] : ordered)
        text += (text.empty() ? "" : ", ") + VarText(id);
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

    // May be called more than once: the ending methods close, and the destructor does so again on
    // the way out. m_open makes the later calls do nothing.
    void Close()
    {
        if (m_open)
            CliSessionClose();
        m_open = false;
    }

    CliWake Wait(std::vector<CliEvent>& events, std::optional<Clock::time_point> deadline)
    {
        // Each wait starts from an empty batch, so no event is handled twice. The signal number is
        // kept for Interrupted, which makes sense only after a kSignal wake.
        events.clear();
        return CliSessionWait(events, deadline, &m_signal);
    }

    int Interrupted()
    {
        Close();
        std::fprintf(m_err, "Interrupted\n");
        // The shell's convention for a process ended by a signal: SIGINT, number 2, gives 130.
        return 128 + m_signal;
    }

    int LinkFailed()
    {
        Close();
        std::fprintf(m_err, "Communication failure\n");
        return kCliExitLink;
    }

    int TimedOut(uint32_t ms, const char* what, const std::string& detail = {})
    {
        Close();
        // The milliseconds are split into seconds and three padded decimals: 10000 prints as
        // 10.000 and 1050 as 1.050.
        std::fprintf(m_err, "Communication failure\nno %s within %u.%03u s\n", what, ms / 1000, ms % 1000);
        if (!detail.empty())
            std::fprintf(m_err, "%s\n", detail.c_str());
        return kCliExitLink;
    }

    int Refused(const std::string& what, const CliEvent& e)
    {
        Close();
        // Only a kError event brings a code; for a cut-short answer e.code must not be printed as
        // if it had arrived.
        if (e.kind == CliEvent::kShort)
            std::fprintf(m_err, "The board refused %s: its error answer was cut short before the code\n", what.c_str());
        else
            std::fprintf(m_err, "The board refused %s: error code %s\n", what.c_str(), Hex16(e.code).c_str());
        return kCliExitRefused;
    }

    int NeverArrived(const std::set<uint32_t>& ids, const std::string& when)
    {
        Close();
        std::fprintf(m_err, "No value arrived for %s%s\n", Names(ids).c_str(), when.c_str());
        return kCliExitLink;
    }

    int AnswerCutShort(const std::string& what)
    {
        Close();
        std::fprintf(m_err, "The board's answer to %s was cut short\n", what.c_str());
        return kCliExitLink;
    }

private:
    FILE* m_err;
    bool m_open = false;
    int m_signal = 0;
};

int RunPorts(FILE* out)
{
    for (const ComPortInfo& p : ListComPorts()) {
        std::string description = p.description;
        // A port that cannot be opened for lack of access stays in the list, with the reason added
        // to its description.
        if (const std::string problem = ComPortAccessProblem(p.device); !problem.empty())
            description += (description.empty() ? "" : ", ") + std::string("no access (") + problem + ")";
        std::fprintf(out, "COM%u\t%s\t%s\n", p.number, p.device.c_str(), description.c_str());
    }
    // The list is all this command produces, so output that could not be written, as on a full
    // disk, is an error.
    return std::fflush(out) == 0 ? kCliExitOk : kCliExitUsage;
}

// What a read waits for: each identifier of the first-run read, then each of the steady list
// once per round, answered with a value or found missing from the answer.
class ReadRounds {
public:
    ReadRounds(uint32_t cycles) : m_cycles(cycles) { Begin(FirstRunReadList()); }

    // With m_cycles = 2 the rounds are 0 (first-run), 1 and 2, and NextRound then sets m_round to
    // 3, which ends the read. With 0 cycles the first-run read alone is enough.
    bool Done() const { return m_round > m_cycles; }
    // Counted from 0, the first-run read; round k > 0 is the k-th of the steady list.
    uint32_t Round() const { return m_round; }
    const std::set<uint32_t>& Missing() const { return m_missing; }
    std::set<uint32_t> Unanswered() const
    {
        std::set<uint32_t> left;
        for (uint32_t id : m_want)
            if (!m_answered.count(id))
                left.insert(id);
        return left;
    }

    // True when it answers an identifier of the round for the first time.
    bool Answered(uint32_t key, bool hasValue)
    {
        if (!m_want.count(key))
            return false;
        // A value takes back an earlier missing mark of the same round, even though the call then
        // returns false because the identifier was already answered. The other way round, a
        // missing report after a value changes nothing.
        if (hasValue)
            m_missing.erase(key);
        if (!m_answered.insert(key).second)
            return false;
        if (!hasValue)
            m_missing.insert(key);
        return true;
    }

    // Whether the round has every identifier answered; false again once the next one begins.
    bool RoundAnswered() const { return m_answered.size() == m_want.size(); }
    // Begin empties the answers, so every identifier of the steady list has to be answered anew in
    // each round.
    void NextRound()
    {
        ++m_round;
        Begin(SteadyReadList());
    }

private:
    template <class List>
    void Begin(const List& ids)
    {
        m_want = {ids.begin(), ids.end()};
        m_answered.clear();
        m_missing.clear();
    }

    uint32_t m_cycles;
    uint32_t m_round = 0;
    // m_answered takes only members of m_want, and m_missing only members of m_answered.
    // RoundAnswered relies on this when it compares nothing but the sizes.
    std::set<uint32_t> m_want, m_answered, m_missing;
};

// Gathers values until the rounds are complete and prints them only after the connection is
// closed. Any failure on the way returns early, so out gets either the full set or nothing.
int RunRead(const CliArgs& args, FILE* out, FILE* err)
{
    Connection c(err);
    if (!c.Open(args.port))
        return kCliExitNoPort;
    const uint32_t timeoutMs = args.timeoutMs.value_or(kCliExchangeTimeoutMs);
    ReadRounds rounds(args.cycles);
    struct Arrived {
        uint32_t id;
        uint32_t value;
        uint32_t ms;
    };
    // Keyed by number and index, which gives the order of the output and keeps one entry per
    // variable: a later round overwrites the value and time of an earlier one.
    std::map<std::pair<uint16_t, uint8_t>, Arrived> values;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<CliEvent> events;

    while (!rounds.Done()) {
        switch (c.Wait(events, deadline)) {
        case CliWake::kSignal: return c.Interrupted();
        case CliWake::kDeadline:
            return c.TimedOut(timeoutMs, "complete answer", "No value arrived for " + Names(rounds.Unanswered()));
        case CliWake::kEvents: break;
        }
        for (const CliEvent& e : events) {
            if (e.kind == CliEvent::kFailure)
                return c.LinkFailed();
            // Only a refused list request ends the read. A list answer cut short without a refusal
            // does not; the loop keeps waiting for the identifiers still open.
            if ((e.kind == CliEvent::kError || (e.kind == CliEvent::kShort && e.refused)) &&
                e.requestType == MSG_VAR_LIST)
                return c.Refused("a read", e);
            const bool value = e.kind == CliEvent::kValue;
            if (value)
                values[{VarNumber(e.id), VarIndex(e.id)}] = {e.id, e.value, e.ms};
            // A value from outside a list answer has been stored for printing by now, but it does
            // not count towards the round.
            if (!(value && e.fromList) && e.kind != CliEvent::kMissing)
                continue;
            // The timeout runs from the last answer that brought something new.
            if (rounds.Answered(Key(e.id), value))
                deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
            if (!rounds.RoundAnswered())
                continue;
            // Looked at only when the whole round is answered: until then a value may still clear
            // a missing mark, and the message can name all the missing variables at once.
            if (!rounds.Missing().empty()) {
                const uint32_t round = rounds.Round();
                return c.NeverArrived(rounds.Missing(), round == 0 ? std::string()
                                                                   : " in round " + std::to_string(round) + " of " +
                                                                         std::to_string(args.cycles));
            }
            rounds.NextRound();
            // What is left of the batch came after the last round and must not change the values
            // to be printed.
            if (rounds.Done())
                break;
        }
    }
    c.Close();
    ValuePrinter printer(out, args.format, false);
    for (const auto& [key, v] : values)
        printer.Print(v.ms, v.id, v.value);
    return std::fflush(out) == 0 ? kCliExitOk : kCliExitUsage;
}

// Which values watch --changes prints: every one until the first-run set is complete, then only
// those that differ from the value printed last for their variable.
class ChangeFilter {
public:
    explicit ChangeFilter(bool active) : m_active(active), m_firstRun(FirstRunIds()) {}

    bool Wanted(uint32_t id, uint32_t value)
    {
        if (!m_active)
            return true;
        const uint32_t key = Key(id);
        // insert leaves an existing entry as it is, so last->second is still the previous value
        // when it is compared, and is overwritten only afterwards. Once the first set is complete,
        // the values 5, 5, 6 of a variable seen for the first time print the first 5 and the 6.
        const auto [last, fresh] = m_last.insert({key, value});
        const bool changed = fresh || last->second != value;
        last->second = value;
        if (m_complete)
            return changed;
        // erase gives 0 for a variable already seen or not in the first-run list, so repeats do
        // not complete the set early. The value that completes it is still printed; filtering
        // starts with the next one.
        if (m_firstRun.erase(key) && m_firstRun.empty())
            m_complete = true;
        return true;
    }

private:
    bool m_active;
    bool m_complete = false;
    std::set<uint32_t> m_firstRun; // not seen yet
    std::map<uint32_t, uint32_t> m_last;
};

int RunWatch(const CliArgs& args, FILE* out, FILE* err)
{
    Connection c(err);
    if (!c.Open(args.port))
        return kCliExitNoPort;
    // Left empty without a time limit, and the wait then ends only on events or a signal.
    std::optional<Clock::time_point> deadline;
    if (args.watchMs)
        deadline = Clock::now() + std::chrono::milliseconds(*args.watchMs);
    ValuePrinter printer(out, args.format, true);
    ChangeFilter filter(args.changes);
    std::vector<CliEvent> events;
    for (;;) {
        const CliWake wake = c.Wait(events, deadline);
        // Running out of time and being interrupted are both normal ends of a watch, so it returns
        // kCliExitOk and not 128 plus the signal number as read does.
        if (wake != CliWake::kEvents)
            break;
        for (const CliEvent& e : events) {
            if (e.kind == CliEvent::kFailure)
                return c.LinkFailed();
            // An error answer is reported and the watch goes on; only a failed link ends it with
            // an error status.
            if (e.kind == CliEvent::kError)
                std::fprintf(err, "The board answered with error code %s\n", Hex16(e.code).c_str());
            if (e.kind == CliEvent::kShort && e.refused)
                std::fprintf(err, "The board answered with an error answer cut short before the code\n");
            if (e.kind == CliEvent::kValue && filter.Wanted(e.id, e.value))
                printer.Print(e.ms, e.id, e.value);
        }
        // The reader went away (a closed pipe): nobody is watching any more.
        if (std::fflush(out) != 0)
            break;
    }
    c.Close();
    return kCliExitOk;
}

// Prints the frames tapped since the last call; false when the output went away.
bool PrintFrames(TapListener& tap, std::vector<TapFrame>& frames, FILE* out)
{
    // The buffer is the caller's and is reused from call to call, so the frames already printed
    // have to go first.
    frames.clear();
    tap.Take(frames);
    for (const TapFrame& f : frames)
        std::fprintf(out, "%s\n", FrameLine(f).c_str());
    return std::fflush(out) == 0;
}

// Polls as watch does: monitor prints each frame as it passes, and the statistics at the end with
// --stats; stats prints only the statistics. A listener on the tap exists only to print frames.
int RunMonitor(const CliArgs& args, FILE* out, FILE* err)
{
    const bool frames = args.command == CliCommand::kMonitor;
    const bool stats = args.command == CliCommand::kStats || args.printStats;
    // Set up before the port is opened, so the listener is already there for the first frames of
    // the connection.
    std::optional<TapListener> tap;
    if (frames)
        tap.emplace();
    Connection c(err);
    if (!c.Open(args.port))
        return kCliExitNoPort;
    std::optional<Clock::time_point> end;
    if (args.watchMs)
        end = Clock::now() + std::chrono::milliseconds(*args.watchMs);
    std::vector<CliEvent> events;
    std::vector<TapFrame> taken;
    int status = kCliExitOk;
    for (bool running = true; running;) {
        // The wait is cut into slices so that frames get printed even when no event comes. The
        // nearer time wins: with 40 ms left until end, the wait lasts 40 ms and not the full drain
        // period.
        const Clock::time_point drain = Clock::now() + kTapDrainPeriod;
        const CliWake wake = c.Wait(events, end ? std::min(*end, drain) : drain);
        // A kDeadline wake may be just the end of a slice, so the clock is compared with end to
        // tell whether the time is really up.
        if (wake == CliWake::kSignal || (end && Clock::now() >= *end))
            running = false;
        for (const CliEvent& e : events)
            if (e.kind == CliEvent::kFailure) {
                // LinkFailed closes the session and gives the status, but the function does not
                // return yet: the frames and statistics up to the failure are still printed below.
                status = c.LinkFailed();
                running = false;
            }
        if (tap && !PrintFrames(*tap, taken, out))
            running = false;
    }
    c.Close();
    // The frames up to the close, the last answers among them.
    if (tap)
        PrintFrames(*tap, taken, out);
    if (stats) {
        std::fputs(StatsLines(LinkStatsRead()).c_str(), out);
        std::fflush(out);
    }
    // Lost frames are reported on err and leave the status as it is.
    if (tap && tap->Lost() > 0)
        std::fprintf(err, "brisko-cli: %llu frames were lost: the output did not keep up\n",
                     static_cast<unsigned long long>(tap->Lost()));
    return status;
}

// Hands all assignments over as one chain and then counts confirmations in the same order, so
// writes[confirmed] is always the write the next answer has to belong to. The timeout starts
// afresh with each confirmation: three writes at 10000 ms each may take close to 30 s in all
// without timing out.
int RunWrite(const CliArgs& args, FILE* err)
{
    Connection c(err);
    if (!c.Open(args.port))
        return kCliExitNoPort;
    const uint32_t timeoutMs = args.timeoutMs.value_or(kCliExchangeTimeoutMs);
    const std::vector<CliAssignment>& writes = args.writes;
    size_t confirmed = 0;
    // The tag of the confirmation counted last. The same tag again is taken as a repeat and
    // skipped, which matters when two writes in a row go to the same variable and the identifier
    // cannot tell their confirmations apart.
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
            // The batch may hold events after the last confirmation, and writes[confirmed] would
            // then lie past the end.
            if (confirmed >= writes.size())
                break;
            const CliAssignment& w = writes[confirmed];
            const std::string what = VarValueText(VarId(w.number, w.index), w.value);
            // The error is put down to the first unconfirmed write, as the chain is worked through
            // in order. It ends the command, and the writes after it are not waited for.
            if ((e.kind == CliEvent::kError || e.kind == CliEvent::kShort) && e.requestType == MSG_VAR_WRITE)
                return e.kind == CliEvent::kShort && !e.refused ? c.AnswerCutShort(what) : c.Refused(what, e);
            // Counted as the poll thread counts them when it queues the next write.
            if (e.kind != CliEvent::kWritten || (lastTag && *lastTag == e.tag))
                continue;
            // A confirmation for another variable is passed over without touching lastTag or the
            // deadline.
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

// Starts one self-test, waits until its state tells that it ended, and prints that state. A state
// below 2 keeps the loop going, 2 gives kCliExitOk, and anything higher is a failed test.
int RunSelfTest(const CliArgs& args, FILE* out, FILE* err)
{
    Connection c(err);
    if (!c.Open(args.port))
        return kCliExitNoPort;
    const uint32_t selectId = VarId(CliTestSelectVar(args.test));
    const uint32_t stateId = VarId(CliTestStateVar(args.test));
    const uint32_t timeoutMs = args.timeoutMs.value_or(kCliSelfTestTimeoutMs);
    // Set once for the whole test; unlike in RunRead and RunWrite, progress does not extend it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    // As the window's test buttons: stop whatever runs, start the selection, ask for the state.
    const uint8_t stop = 0;
    const uint8_t start = args.selection;
    // Two separate writes to the same variable, so two confirmations are to be expected, and the
    // count below depends on that. The values are one byte each, which matches the size passed.
    VarQueueWrite(1, &stop, selectId);
    VarQueueWrite(1, &start, selectId);
    VarQueueRead(stateId);

    // 0: the stop is not confirmed yet; 1: the stop is confirmed, the selection is not; 2: the
    // board has taken the selection, and states count from here on.
    unsigned confirmations = 0;
    std::optional<uint8_t> lastTag;
    std::optional<uint8_t> state;
    std::vector<CliEvent> events;
    while (!state || *state < 2) {
        switch (c.Wait(events, deadline)) {
        case CliWake::kSignal: return c.Interrupted();
        case CliWake::kDeadline:
            // Not left to TimedOut, because a test that does not end in time has its own exit
            // status. The last state accepted is still printed, or Pending when none was.
            c.Close();
            std::fprintf(out, "%s\n", state ? CliTestStateText(*state).c_str() : "Pending");
            std::fprintf(err, "The self-test did not end within %u.%03u s\n", timeoutMs / 1000, timeoutMs % 1000);
            return kCliExitTestFail;
        case CliWake::kEvents: break;
        }
        for (const CliEvent& e : events) {
            if (e.kind == CliEvent::kFailure)
                return c.LinkFailed();
            if ((e.kind == CliEvent::kError || e.kind == CliEvent::kShort) && e.requestType == MSG_VAR_WRITE) {
                // The count tells which write was answered: with none confirmed it was the stop,
                // value 0, otherwise the selection.
                const std::string what = VarValueText(selectId, confirmations == 0 ? 0 : start);
                return e.kind == CliEvent::kShort && !e.refused ? c.AnswerCutShort(what) : c.Refused(what, e);
            }
            // Both writes go to selectId, so the tag alone separates the confirmation of the
            // selection from a repeat of the one for the stop. Counting a repeat would let a state
            // of the previous test through.
            if (e.kind == CliEvent::kWritten && Key(e.id) == selectId && !(lastTag && *lastTag == e.tag)) {
                lastTag = e.tag;
                ++confirmations;
            }
            // States read before the board took the selection belong to the previous test.
            if (e.kind == CliEvent::kValue && Key(e.id) == stateId && confirmations >= 2)
                state = static_cast<uint8_t>(e.value);
            // The first final state decides; later events in the batch must not replace it.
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
    if (args.command == CliCommand::kVersion) {
        std::fprintf(out, "brisko-cli %s\n", BRISKO_VERSION);
        return std::fflush(out) == 0 ? kCliExitOk : kCliExitUsage;
    }
    std::string problem;
    const std::string dir = CliPortDir(args.portDir);
    // With no directory asked for, UsePortDirectory is not called at all and the per-user
    // directory stays in use.
    switch (dir.empty() ? PortDirectoryUse::Used : UsePortDirectory(dir, &problem)) {
    case PortDirectoryUse::Used: break;
    case PortDirectoryUse::Unsafe:
        // A directory asked for by name that cannot be used would otherwise hide its aliases silently.
        std::fprintf(err, "brisko-cli: the aliases in %s are ignored: %s\n", dir.c_str(), problem.c_str());
        break;
    case PortDirectoryUse::Unsupported:
        // The environment may be shared with Linux tools; only an option given here is an error.
        if (!args.portDir.empty()) {
            // Reached only with --port-dir given. The same directory taken from BRISKO_PORT_DIR is
            // passed over without a word, and the command goes on.
            std::fprintf(err, "brisko-cli: --port-dir: this system numbers its COM ports itself; there are no aliases\n");
            return kCliExitUsage;
        }
        break;
    }
    if (args.command == CliCommand::kPorts)
        return RunPorts(out);

    // From here on each command has to return its status and not leave the process, so that the
    // teardown below is reached.
    CoreStart();
    int status = kCliExitUsage;
    switch (args.command) {
    case CliCommand::kRead: status = RunRead(args, out, err); break;
    case CliCommand::kWatch: status = RunWatch(args, out, err); break;
    case CliCommand::kWrite: status = RunWrite(args, err); break;
    case CliCommand::kSelfTest: status = RunSelfTest(args, out, err); break;
    case CliCommand::kMonitor:
    case CliCommand::kStats: status = RunMonitor(args, out, err); break;
    case CliCommand::kRun: status = CliRunPlan(args, out, err); break;
    case CliCommand::kHelp:
    case CliCommand::kVersion:
    case CliCommand::kPorts: break; // run above, without the core
    }
    // The session is closed by now, since a Connection ends with the function that holds it. The
    // lock is destroyed last, after the tick has been stopped and the hooks reset.
    TickStop();
    CoreResetHooks();
    CoreLockDestroy();
    return status;
}

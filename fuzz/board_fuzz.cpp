// The virtual board's line side with its model, driven without a thread or a pty: line bytes and
// requests from the tool, time passing, the tool taking what the board sends, faults switched
// on and changed on the way. A model of the board written from what it promises runs beside it,
// with its own table of value sizes and channels: every answer, error answer and notice must come
// out in order with the values the board holds (outputs wired back to inputs, the clock, the
// capabilities, the self-tests as they run and end), each fault must strike exactly the answers
// it names, noise must never hold a DLE, and nothing may leave before its delay or faster than
// the line rate when paced.
//
// Input: capabilities (4 bytes), self-test time, clock start, faults (7 bytes), then operations,
// each a byte whose top 3 bits say what and whose low 5 bits (a) say how:
//   0 raw       a + 1 line bytes
//   1 list      a list request: sequence, count (next % 21, or next with a & 16), identifiers
//               (raw with a & 1, else number next % 26 and channel next % 32)
//   2 write     a write request: sequence, identifier as for lists, value of the variable's size
//               (with a & 2 of next % 6 bytes instead)
//   3 time      (a + 1) * 7 ms, or next * 100 ms for a = 31
//   4 take      the tool takes up to (a + 1) * 4 bytes, all that is due for a = 31
//   5 message   any message of next-byte length with a good CRC (spoilt with a & 1)
//   6 faults    new faults (7 bytes)
//   7 cycle     the tool takes all that is due, then (a + 1) * 5 ms pass
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/reference_frames.h"
#include "sim/board_link.h"
#include "sim/board_model.h"
#include "sim/virtual_board.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fuzzsupport::Check;
using fuzzsupport::Input;
using Time = std::chrono::nanoseconds;
using std::chrono::milliseconds;

constexpr Time kByteTime{(1'000'000'000 + 11520 - 1) / 11520};
constexpr Time kXbusStep = milliseconds(250);
constexpr size_t kQueueLimit = 64;

// Value sizes and channels of the board's variables by number, as the board documents them.
uint8_t Size(uint32_t number)
{
    static constexpr uint8_t kSizes[25] = {4, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 4, 1, 1, 1, 1, 1, 1, 1, 4, 1, 1, 1};
    return number < 25 ? kSizes[number] : 0;
}

uint8_t Channels(uint32_t number)
{
    switch (number) {
    case 9:
    case 10:
        return 6;
    case 11:
        return 24;
    case 12:
        return 8;
    default:
        return number >= 13 && number <= 24 ? 1 : 0;
    }
}

bool Writable(uint32_t number)
{
    return number == 10 || number == 12 || number == 13 || number == 17 || number == 18 || number == 22;
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put(Bytes& out, uint32_t v, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}


BoardFaults ReadFaults(Input& in)
{
    BoardFaults f;
    const uint8_t f0 = in.Byte(), f1 = in.Byte(), f2 = in.Byte(), f3 = in.Byte(), f4 = in.Byte(), f5 = in.Byte(),
                  f6 = in.Byte();
    f.dropEveryNth = f0 & 7;
    f.pace = f0 & 0x80;
    f.dropAllAfter = f1 == 0 ? -1 : f1 - 1;
    f.corruptCrcEveryNth = f2 & 7;
    f.delayMs = f3;
    f.errorEveryNth = f4 & 7;
    f.errorCode = (f4 & 0x80) ? 0x0BAD : kBoardErrInjected;
    f.noiseBytes = f5 & 15;
    f.noticeIntervalMs = f6;
    return f;
}

// The board as it promises to behave.
struct Shadow {
    BoardCapabilities caps;
    Time testTime{};
    uint32_t calibration = 0;
    uint8_t digOut[6] = {};
    uint16_t analogOut[8] = {};
    int32_t rtcBase = 0;
    Time rtcSetAt{};
    uint8_t commSelection = 0;
    Time commStarted{};
    uint8_t twiSelection = 0;
    Time twiStarted{};
    uint8_t xbusMode = 1;
    Time xbusStarted{};

    static uint8_t TestState(uint8_t selection, Time started, bool present, bool fails, Time testTime, Time now)
    {
        if (selection == 0)
            return 0;
        if (now - started < testTime)
            return 1;
        if (!present)
            return 4;
        return fails ? 3 : 2;
    }

    bool CommPresent(uint8_t s) const
    {
        if (s <= 2)
            return s <= caps.canCount;
        if (s <= 6)
            return s - 2 <= caps.uartCount;
        return caps.linkPresent;
    }

    uint8_t Xbus(Time now) const
    {
        if (!caps.xbusTest)
            return 0;
        if (xbusMode != 1 && caps.xbusFail && now - xbusStarted >= testTime)
            return 4;
        return xbusMode;
    }

    // The value of a variable now; nullopt where any value is right (the waveforms).
    std::optional<uint32_t> Value(uint32_t number, uint32_t index, Time now) const
    {
        switch (number) {
        case 9:
        case 10:
            return index < 6 ? digOut[index] : 0;
        case 11:
            if (index < 8)
                return analogOut[index];
            return index < 24 ? std::nullopt : std::optional<uint32_t>(0);
        case 12:
            return index < 8 ? analogOut[index] : 0;
        case 13:
            return uint32_t(rtcBase) + uint32_t(std::chrono::duration_cast<std::chrono::seconds>(now - rtcSetAt).count());
        case 14:
            return caps.uartCount;
        case 15:
            return caps.canCount;
        case 16:
            return TestState(commSelection, commStarted, CommPresent(commSelection),
                             commSelection >= 1 && ((caps.commFailMask >> (commSelection - 1)) & 1), testTime, now);
        case 17:
            return commSelection;
        case 18:
            return Xbus(now);
        case 19: {
            static constexpr uint8_t kSteps[4] = {0x01, 0x03, 0x02, 0x00};
            return Xbus(now) == 2 ? kSteps[((now - xbusStarted) / kXbusStep) % 4] : 0;
        }
        case 20:
            return caps.linkPresent ? 1 : 0;
        case 21:
            return calibration;
        case 22:
            return twiSelection;
        case 23:
            return caps.twiDeviceCount;
        case 24:
            return TestState(twiSelection, twiStarted, twiSelection <= caps.twiDeviceCount,
                             twiSelection >= 1 && ((caps.twiFailMask >> (twiSelection - 1)) & 1), testTime, now);
        default:
            return 0;
        }
    }

    // The refusal code of a write, 0 when it is taken (and then applied).
    uint16_t Write(uint32_t id, const Bytes& value, Time now)
    {
        const uint32_t number = id & 0xFFF, index = (id >> 15) & 0x3F;
        if (!Writable(number) || index >= Channels(number) || (number == 18 && !caps.xbusTest))
            return kBoardErrNotWritable;
        if (value.size() != Size(number))
            return kBoardErrWrongSize;
        uint32_t v = 0;
        for (size_t i = 0; i < value.size(); ++i)
            v |= uint32_t(value[i]) << (8 * i);
        switch (number) {
        case 10:
            digOut[index] = uint8_t(v);
            break;
        case 12:
            analogOut[index] = uint16_t(v);
            break;
        case 13:
            rtcBase = int32_t(v);
            rtcSetAt = now;
            break;
        case 17:
            if (v > 7)
                return kBoardErrBadValue;
            commSelection = uint8_t(v);
            commStarted = now;
            break;
        case 22:
            if (v > 4)
                return kBoardErrBadValue;
            twiSelection = uint8_t(v);
            twiStarted = now;
            break;
        case 18:
            if (v == 0 || v > 3)
                return kBoardErrBadValue;
            xbusMode = uint8_t(v);
            xbusStarted = now;
            break;
        }
        return 0;
    }
};

// A frame the board must send, and what the tool may see of it.
struct Expected {
    Bytes message;
    std::vector<std::pair<size_t, size_t>> free; // value bytes (offset, length) any content may fill
    bool corrupt = false;
    unsigned noise = 0;
    Time notBefore{};
    bool notice = false;
    bool error = false;
    bool checkPace = true;
    // Filled as it goes out.
    size_t taken = 0;
    Time start{};
    bool started = false;
};

struct Harness {
    ManualBoardClock clock;
    BoardOptions options;
    std::optional<BoardModel> model;
    std::optional<BoardLink> link;
    Shadow shadow;
    BoardFaults faults;

    fuzzref::FrameDecoder rx{4 + 4 * 255 + 2, fuzzref::FrameDecoder::kBoardStart};
    Time rxLineFree{};
    uint64_t faultRequests = 0;
    uint64_t faultAnswers = 0;
    bool faultsReset = true;
    Time nextNotice{};
    uint8_t noticeSequence = 0;
    uint32_t noticeCount = 0;
    std::deque<Expected> out;
    Time txLineFree{};

    BoardStats stats; // what the board must count
    fuzzref::FrameDecoder head{1u << 16}; // the frame at the head, as it comes after its noise
};

Harness* h;

Time Now()
{
    return h->clock.Now();
}

void Queue(Expected e)
{
    e.noise = h->faults.noiseBytes;
    // Behind a frame whose pace is not known, no start is known either.
    for (const Expected& queued : h->out)
        e.checkPace = e.checkPace && queued.checkPace;
    h->out.push_back(std::move(e));
}

void AppendValue(Expected& e, uint32_t id, Time now)
{
    const uint32_t number = id & 0xFFF;
    const uint8_t size = Size(number);
    const std::optional<uint32_t> v = h->shadow.Value(number, (id >> 15) & 0x3F, now);
    if (!v)
        e.free.emplace_back(e.message.size(), size);
    Put(e.message, v.value_or(0), size);
}

void ExpectMessage(const uint8_t* m, size_t n, Time arrived)
{
    const Time now = Now();
    ++h->stats.requestsReceived;
    if (n >= 2)
        h->stats.sequences.push_back(m[1]);
    if (n < 3)
        return;
    Expected e;
    ++h->faultRequests;
    const auto errorAnswer = [&](uint16_t code) {
        e.message = {0x40, m[1], m[2], uint8_t(code), uint8_t(code >> 8)};
        e.error = true;
    };
    if (h->faults.errorEveryNth && h->faultRequests % h->faults.errorEveryNth == 0) {
        errorAnswer(h->faults.errorCode);
    } else if (m[0] != 0x80) {
        errorAnswer(kBoardErrMalformed);
    } else if (m[2] == 0xEB) {
        if (n < 4 || n != 4 + 4 * size_t(m[3])) {
            errorAnswer(kBoardErrMalformed);
        } else {
            e.message.assign(m, m + n);
            e.message[0] = 0x00;
            for (size_t i = 0; i < m[3]; ++i)
                AppendValue(e, Le32(m + 4 + 4 * i), now);
        }
    } else if (m[2] == 0xE3) {
        if (n < 8 || n > 7 + 256) {
            errorAnswer(kBoardErrMalformed);
        } else {
            const uint32_t id = Le32(m + 3);
            const Bytes value(m + 7, m + n);
            const uint16_t code = h->shadow.Write(id, value, now);
            if (code) {
                errorAnswer(code);
            } else {
                e.message = {0x00, m[1], 0xE3};
                Put(e.message, id, 4);
                h->stats.writes.push_back({id, value});
            }
        }
    } else {
        errorAnswer(kBoardErrUnknownType);
    }
    ++h->faultAnswers;
    const BoardFaults& f = h->faults;
    if ((f.dropAllAfter >= 0 && h->faultAnswers > uint64_t(f.dropAllAfter)) ||
        (f.dropEveryNth && h->faultAnswers % f.dropEveryNth == 0)) {
        ++h->stats.answersDropped;
        return;
    }
    e.corrupt = f.corruptCrcEveryNth && h->faultAnswers % f.corruptCrcEveryNth == 0;
    h->stats.crcsCorrupted += e.corrupt;
    e.notBefore = arrived + milliseconds(f.delayMs);
    Queue(std::move(e));
}

void Receive(const Bytes& bytes)
{
    const Time now = Now();
    for (uint8_t b : bytes) {
        Time arrived = now;
        if (h->faults.pace) {
            h->rxLineFree = std::max(h->rxLineFree, now) + kByteTime;
            arrived = h->rxLineFree;
        }
        ++h->stats.bytesReceived;
        if (!h->rx.Feed(b))
            continue;
        const Bytes& body = h->rx.Body();
        if (!fuzzref::CrcGood(body)) {
            ++h->stats.framesBadCrc;
            continue;
        }
        ExpectMessage(body.data(), body.size() - 2, arrived);
    }
    h->link->Receive(bytes.data(), bytes.size(), now);
}

// The board's wake-up: a notice when one is due.
void Notices()
{
    const Time now = Now();
    const Time got = h->link->Notices(now);
    if (h->faults.noticeIntervalMs == 0) {
        h->faultsReset = false;
        Check(got == Time::max());
        return;
    }
    const Time interval = milliseconds(h->faults.noticeIntervalMs);
    if (h->faultsReset) {
        h->nextNotice = now + interval;
        h->faultsReset = false;
    }
    if (now >= h->nextNotice) {
        if (h->out.size() < kQueueLimit) {
            Expected e;
            e.notice = true;
            if (h->noticeCount % 2 == 0) {
                const uint32_t id = (11u & 0xFFF) | ((8u + (h->noticeCount / 2) % 16) << 15);
                e.message = {0x20, h->noticeSequence, 0xE2};
                Put(e.message, id, 4);
                AppendValue(e, id, now);
            } else {
                e.message = {0x20, h->noticeSequence, 0xE6, uint8_t(h->noticeCount / 2)};
            }
            ++h->noticeCount;
            ++h->noticeSequence;
            e.notBefore = now;
            Queue(std::move(e));
        }
        h->nextNotice = now - h->nextNotice >= interval ? now + interval : h->nextNotice + interval;
    }
    Check(got == h->nextNotice);
}

// The frame at the head has come whole: exactly the frame it must be.
void CheckWholeFrame(const Expected& e)
{
    Bytes body = h->head.Body();
    Check(body.size() == e.message.size() + 2);
    for (const auto& [at, length] : e.free)
        for (size_t i = 0; i < length; ++i)
            body[at + i] = e.message[at + i];
    Check(std::equal(e.message.begin(), e.message.end(), body.begin()));
    // The CRC covers what was sent, free bytes included.
    Check(fuzzref::CrcGood(h->head.Body()) == !e.corrupt);
}

// Where the head frame's bytes start on a paced line: behind the frame before it, not before its delay.
Time PacedStart(const Expected& e)
{
    return e.started ? e.start : std::max(h->txLineFree, e.notBefore);
}

// The tool takes up to `budget` bytes of what is due now.
void Take(size_t budget)
{
    const Time now = Now();
    while (budget > 0) {
        Time next{};
        const std::span<const uint8_t> due = h->link->Due(now, &next);
        if (due.empty()) {
            // Nothing that is due may be held back.
            if (h->out.empty()) {
                Check(next == Time::max());
            } else if (const Expected& e = h->out.front(); !h->faults.pace) {
                Check(now < e.notBefore && next == e.notBefore);
            } else if (e.checkPace) {
                const Time start = PacedStart(e);
                Check(now < start || (now - start) / kByteTime <= int64_t(e.taken));
            }
            return;
        }
        Check(!h->out.empty());
        Expected& e = h->out.front();
        Check(now >= e.notBefore);
        if (!e.started) {
            e.start = PacedStart(e);
            e.started = true;
            h->head = fuzzref::FrameDecoder(1u << 16);
        }
        const size_t n = std::min(budget, due.size());
        bool whole = false;
        for (size_t i = 0; i < n; ++i) {
            Check(!whole);
            const uint8_t b = due[i];
            if (e.taken + i < e.noise)
                Check(b != 0x10);
            else
                whole = h->head.Feed(b);
        }
        e.taken += n;
        // Never faster than the line: the k-th byte of a frame waits k byte times from its start.
        if (h->faults.pace && e.checkPace)
            Check(int64_t(e.taken) <= (now - e.start) / kByteTime);
        budget -= n;
        h->stats.bytesSent += n;
        h->link->Sent(n);
        if (!whole)
            continue;
        CheckWholeFrame(e);
        h->txLineFree = h->faults.pace && e.checkPace ? e.start + kByteTime * int64_t(e.taken) : Time{};
        ++(e.notice ? h->stats.noticesSent : h->stats.answersSent);
        h->stats.errorAnswers += e.error;
        h->out.pop_front();
    }
}

uint32_t Identifier(Input& in, bool raw)
{
    if (raw) {
        const Bytes b = in.Take(4);
        uint32_t v = 0;
        for (size_t i = 0; i < b.size(); ++i)
            v |= uint32_t(b[i]) << (8 * i);
        return v;
    }
    const uint32_t number = in.Byte() % 26;
    return number | (uint32_t(in.Byte() % 32) << 15);
}

void SendMessage(const Bytes& m, bool spoil = false)
{
    Bytes wire;
    fuzzref::AppendFrame(wire, m.data(), m.size(), spoil);
    Receive(wire);
}

void SetFaults(const BoardFaults& f)
{
    h->faults = f;
    h->link->SetFaults(f);
    h->faultRequests = 0;
    h->faultAnswers = 0;
    h->faultsReset = true;
    // Frames already queued went by the pace of their time.
    for (Expected& e : h->out)
        e.checkPace = false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Harness harness;
    h = &harness;
    Input in(data, size);
    const uint8_t c0 = in.Byte(), c1 = in.Byte(), c2 = in.Byte(), c3 = in.Byte();
    BoardCapabilities& caps = harness.options.capabilities;
    caps.canCount = c0 & 3;
    caps.uartCount = (c0 >> 2) & 7;
    caps.linkPresent = c0 & 0x20;
    caps.xbusTest = !(c0 & 0x40);
    caps.xbusFail = c0 & 0x80;
    caps.twiDeviceCount = c1 & 7;
    caps.commFailMask = c2;
    caps.twiFailMask = c3 & 15;
    harness.options.selfTestTime = milliseconds((in.Byte() + 1) * 20);
    harness.options.rtcStart = int32_t(int8_t(in.Byte())) * 100000;
    harness.options.faults = ReadFaults(in);
    harness.faults = harness.options.faults;
    harness.model.emplace(harness.clock, harness.options);
    harness.link.emplace(*harness.model, harness.options.faults);

    Shadow& s = harness.shadow;
    s.caps = caps;
    s.testTime = harness.options.selfTestTime;
    s.calibration = harness.options.calibration;
    s.rtcBase = *harness.options.rtcStart;
    s.rtcSetAt = Now();

    while (!in.Done()) {
        const uint8_t op = in.Byte();
        const uint8_t a = op & 31;
        switch (op >> 5) {
        case 0:
            Receive(in.Take(a + 1u));
            break;
        case 1: {
            Bytes m = {0x80, in.Byte(), 0xEB};
            const uint8_t count = (a & 16) ? in.Byte() : in.Byte() % 21;
            m.push_back(count);
            for (unsigned i = 0; i < count; ++i)
                Put(m, Identifier(in, a & 1), 4);
            SendMessage(m);
            break;
        }
        case 2: {
            Bytes m = {0x80, in.Byte(), 0xE3};
            const uint32_t id = Identifier(in, a & 1);
            Put(m, id, 4);
            const Bytes value = in.Take((a & 2) ? in.Byte() % 6 : Size(id & 0xFFF));
            m.insert(m.end(), value.begin(), value.end());
            SendMessage(m);
            break;
        }
        case 3:
            harness.clock.Advance(a == 31 ? milliseconds(100 * in.Byte()) : milliseconds((a + 1) * 7));
            break;
        case 4:
            Take(a == 31 ? SIZE_MAX : (a + 1u) * 4u);
            break;
        case 5:
            SendMessage(in.Take(in.Byte()), a & 1);
            break;
        case 6:
            SetFaults(ReadFaults(in));
            break;
        case 7:
            Take(SIZE_MAX);
            harness.clock.Advance(milliseconds((a + 1) * 5));
            break;
        }
        Notices();
    }

    const BoardStats& got = harness.link->Stats();
    const BoardStats& want = harness.stats;
    Check(got.bytesReceived == want.bytesReceived && got.bytesSent == want.bytesSent &&
          got.framesBadCrc == want.framesBadCrc && got.requestsReceived == want.requestsReceived &&
          got.answersSent == want.answersSent && got.answersDropped == want.answersDropped &&
          got.crcsCorrupted == want.crcsCorrupted && got.errorAnswers == want.errorAnswers &&
          got.noticesSent == want.noticesSent && got.sequences == want.sequences);
    Check(got.writes.size() == want.writes.size());
    for (size_t i = 0; i < got.writes.size(); ++i)
        Check(got.writes[i].id == want.writes[i].id && got.writes[i].value == want.writes[i].value);
    h = nullptr;
    return 0;
}

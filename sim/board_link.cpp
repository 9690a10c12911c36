/*
 * Simulates the board's end of a serial line, with faults and timing, on a clock the caller
 * supplies. Receive feeds the frame receiver, and each good body goes through TakeMessage, which
 * gets a reply from the engine or forges an error, applies the faults and queues the framed bytes.
 * Notices adds unrequested frames to the same queue. The caller drains it by calling Due and then
 * Sent with the number of bytes that went out; when paced, Sent relies on the start time the last
 * Due stored.
 */
#include "sim/board_link.h"

#include <algorithm>
#include <cstdio>

#include "board/catalogue.h"
#include "board/values.h"
#include "sim/board_engine.h"

namespace {

using Time = BoardLink::Time;

// Rounded up, so paced bytes never come faster than the line allows.
constexpr Time kByteTime{(1'000'000'000 + kBoardLineBytesPerSecond - 1) / kBoardLineBytesPerSecond};
// Notices are not queued beyond this while nobody reads the line.
constexpr size_t kNoticeQueueLimit = 64;
constexpr size_t kHistoryLimit = 65536;

// A board that runs for days keeps only its recent history.
template <typename T>
void Remember(std::vector<T>& history, T item)
{
    // Dropping the older half at once, 32768 items, keeps the costly shift of the vector rare.
    if (history.size() >= kHistoryLimit)
        history.erase(history.begin(), history.begin() + kHistoryLimit / 2);
    history.push_back(std::move(item));
}

// Zero switches a fault off. Counts must be raised before the call, as a count of 0 would match; n
// = 3 hits counts 3, 6 and 9.
bool Every(unsigned n, uint64_t count) { return n != 0 && count % n == 0; }

std::string Hex(unsigned value, int digits)
{
    char text[12];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

} // namespace

BoardLink::BoardLink(BoardModel& model, const BoardFaults& faults, Log log, Time start)
    : m_model(model), m_faults(faults), m_log(std::move(log)), m_start(start)
{
}

void BoardLink::SetFaults(const BoardFaults& faults)
{
    m_faults = faults;
    m_faultRequests = 0;
    m_faultAnswers = 0;
    m_faultLists = 0;
    m_faultWrites = 0;
    // No time is at hand here, so the flag lets the next Notices call restart the schedule from
    // its own time.
    m_faultsReset = true;
}

void BoardLink::ResetStats()
{
    m_stats = BoardStats{};
    // Frames still queued outlive the reset, so this figure is taken from the queue rather than
    // zeroed. The receiver's drop count never restarts; the base is subtracted from it instead.
    m_stats.framesWaiting = m_out.size();
    m_droppedBase = m_receiver.FramesDropped();
}

void BoardLink::Receive(const uint8_t* data, size_t n, Time now)
{
    for (size_t i = 0; i < n; ++i) {
        Time arrived = now;
        if (m_faults.pace) {
            // Each byte of a burst takes its own slot on the line: ten bytes handed over on an
            // idle line at `now` end ten byte times later. Only the time stamp moves; the frame is
            // handled at once and its answer is held back from that stamp.
            m_rxLineFree = std::max(m_rxLineFree, now) + kByteTime;
            arrived = m_rxLineFree;
        }
        ++m_stats.bytesReceived;
        if (!m_receiver.Feed(data[i]))
            continue;
        if (!BoardBodyCrcGood(m_receiver.Body(), m_receiver.BodyLength())) {
            ++m_stats.framesBadCrc;
            Write(arrived, "bad-crc len=" + std::to_string(m_receiver.BodyLength()));
            continue;
        }
        TakeMessage(m_receiver.Body(), m_receiver.BodyLength() - 2, arrived);
    }
    m_stats.framesDropped = m_receiver.FramesDropped() - m_droppedBase;
}

void BoardLink::Write(Time at, const std::string& what) const
{
    if (!m_log)
        return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - m_start).count();
    m_log("t=" + std::to_string(ms) + " " + what);
}

// The list-answer faults, on an answer built whole; returns the words the log gives them.
std::string BoardLink::SpoilList(std::vector<uint8_t>& m)
{
    std::string words;
    ++m_faultLists;
    // The count is one byte, so a full list of 255 cannot take another identifier. The extra one
    // goes in front of the others, without value bytes.
    if (Every(m_faults.unknownIdEveryNth, m_faultLists) && m[3] < 255) {
        uint8_t id[4];
        PutLittleEndian(VarId(kBoardUnknownVar), 4, id);
        m.insert(m.begin() + 4, id, id + 4);
        ++m[3];
        words += " unknown-id";
    }
    // Read after the insertion above, so it includes the added identifier.
    const size_t count = m[3];
    // Cuts the last identifier and all values but leaves the count byte: with a count of 3, 12
    // bytes remain, holding two identifiers.
    if (Every(m_faults.shortListEveryNth, m_faultLists) && count > 0) {
        m.resize(4 + 4 * (count - 1));
        words += " short-list";
    } else if (Every(m_faults.cutValueEveryNth, m_faultLists) && m.size() > 4 + 4 * count) {
        m.pop_back();
        words += " cut-value";
    }
    return words;
}

void BoardLink::TakeMessage(const uint8_t* message, size_t length, Time arrived)
{
    ++m_stats.requestsReceived;
    if (m_logFrames)
        Remember(m_frames, BoardLoggedFrame{.sent = false, .crcCorrupted = false,
                                            .message = std::vector<uint8_t>(message, message + length)});
    std::string line = "len=" + std::to_string(length);
    if (length >= 2) {
        Remember(m_stats.sequences, message[1]);
        line = "seq=" + std::to_string(message[1]) + (length >= 3 ? " type=" + Hex(message[2], 2) : "") + " " + line;
    }
    if (length < 3) {
        Write(arrived, line + " ignored");
        return;
    }
    BoardReply reply;
    ++m_faultRequests;
    const bool shortError = Every(m_faults.shortErrorEveryNth, m_faultRequests);
    // A forged error bypasses the engine, so a write request answered this way does not change the
    // model.
    if (shortError || Every(m_faults.errorEveryNth, m_faultRequests)) {
        reply.answered = true;
        reply.error = true;
        BoardErrorMessage(message[1], message[2], m_faults.errorCode, reply.message);
    } else {
        reply = BoardAnswer(m_model, message, length);
    }
    if (!reply.answered) {
        Write(arrived, line + " ignored");
        return;
    }
    // The code takes bytes 3 and 4 of an error message, so it must be read before the short-error
    // cut leaves only four bytes.
    line += reply.error ? " error=" + Hex(LittleEndian(reply.message.data() + 3, 2), 4) : " answer";
    if (shortError) {
        reply.message.resize(4);
        line += " short-error";
    } else if (!reply.error && message[2] == kBoardMsgVarList) {
        // The write counter rises only when the tests before it hold, so refused writes and other
        // requests do not move it.
        line += SpoilList(reply.message);
    } else if (!reply.error && message[2] == kBoardMsgVarWrite && Every(m_faults.shortWriteEveryNth, ++m_faultWrites)) {
        reply.message.resize(4);
        line += " short-write";
    }
    // Recorded before the drop decision, because the model has taken the write even if its answer
    // is lost.
    if (reply.write)
        Remember(m_stats.writes, std::move(*reply.write));
    ++m_faultAnswers;
    // A negative dropAllAfter switches this off; 0 drops every answer, and 5 lets five through and
    // drops from the sixth on. Dropped answers still count towards the corrupt-CRC fault.
    const bool drop = (m_faults.dropAllAfter >= 0 && m_faultAnswers > static_cast<uint64_t>(m_faults.dropAllAfter)) ||
                      Every(m_faults.dropEveryNth, m_faultAnswers);
    if (drop) {
        ++m_stats.answersDropped;
        Write(arrived, line + " dropped");
        return;
    }
    const bool corrupt = Every(m_faults.corruptCrcEveryNth, m_faultAnswers);
    if (corrupt) {
        ++m_stats.crcsCorrupted;
        line += " bad-crc-sent";
    }
    Write(arrived, line);
    Queue(reply.message, reply.error ? FrameKind::kError : FrameKind::kAnswer,
          arrived + std::chrono::milliseconds(m_faults.delayMs), corrupt);
}

void BoardLink::Queue(const std::vector<uint8_t>& message, FrameKind kind, Time notBefore, bool corrupt)
{
    OutFrame frame{.bytes = {}, .offset = 0, .notBefore = notBefore, .kind = kind, .logged = {}};
    for (unsigned i = 0; i < m_faults.noiseBytes; ++i) {
        m_noiseState = m_noiseState * 1103515245u + 12345u;
        const uint8_t b = static_cast<uint8_t>(m_noiseState >> 16);
        // A DLE in the noise could pair with the next byte and look like a frame start, so it is
        // replaced.
        frame.bytes.push_back(b == kDle ? 0x55 : b);
    }
    AppendBoardFrame(frame.bytes, message.data(), message.size(), corrupt);
    if (m_logFrames)
        frame.logged = BoardLoggedFrame{.sent = true, .crcCorrupted = corrupt, .message = message};
    m_out.push_back(std::move(frame));
    m_stats.framesWaiting = m_out.size();
}

Time BoardLink::Notices(Time now)
{
    if (m_faults.noticeIntervalMs == 0) {
        m_faultsReset = false;
        return Time::max();
    }
    const Time interval = std::chrono::milliseconds(m_faults.noticeIntervalMs);
    if (m_faultsReset) {
        m_nextNotice = now + interval;
        m_faultsReset = false;
    }
    if (now >= m_nextNotice) {
        QueueNotice(now);
        // A call late by a whole interval or more restarts from now instead of sending a burst to
        // catch up. With 100 ms and a notice due at 200, a call at 230 sets 300 and a call at 350
        // sets 450.
        m_nextNotice = now - m_nextNotice >= interval ? now + interval : m_nextNotice + interval;
    }
    return m_nextNotice;
}

void BoardLink::QueueNotice(Time now)
{
    // A skipped notice advances neither count nor sequence, so the tool sees no gap in the
    // numbers.
    if (m_out.size() >= kNoticeQueueLimit)
        return;
    std::vector<uint8_t> message;
    // Even counts send an analog input and odd counts a plain byte. The input runs from 8 to 23
    // and starts over: count 0 gives 8, count 30 gives 23, count 32 gives 8 again.
    if (m_noticeCount % 2 == 0)
        BoardValueNotice(m_model, m_noticeSequence, VarId(IO_ANALOG_IN, 8 + (m_noticeCount / 2) % 16), message);
    else
        BoardByteNotice(m_noticeSequence, static_cast<uint8_t>(m_noticeCount / 2), message);
    ++m_noticeCount;
    ++m_noticeSequence;
    Queue(message, FrameKind::kNotice, now, false);
}

// Only the head frame is looked at, so a delayed answer holds back those behind it and the order
// is kept. The span points into that frame and ends its life when Sent removes it.
std::span<const uint8_t> BoardLink::Due(Time now, Time* nextDue)
{
    *nextDue = Time::max();
    if (m_out.empty())
        return {};
    const OutFrame& head = m_out.front();
    size_t allowed = head.bytes.size() - head.offset;
    if (m_faults.pace) {
        // A byte counts as sent once its ten bit times on the line have passed.
        m_dueBase = std::max(m_txLineFree, head.notBefore);
        // Only whole bytes count: 2.7 byte times after the base, two may go.
        const int64_t due = now < m_dueBase ? 0 : (now - m_dueBase) / kByteTime;
        if (due == 0) {
            *nextDue = m_dueBase + kByteTime;
            return {};
        }
        allowed = std::min<size_t>(allowed, static_cast<size_t>(due));
    } else if (now < head.notBefore) {
        *nextDue = head.notBefore;
        return {};
    }
    return {head.bytes.data() + head.offset, allowed};
}

void BoardLink::Sent(size_t n)
{
    if (m_out.empty() || n == 0)
        return;
    OutFrame& head = m_out.front();
    n = std::min(n, head.bytes.size() - head.offset);
    head.offset += n;
    // Counted from the base and not from the current time, so the part of a byte time already
    // elapsed is not lost between calls.
    if (m_faults.pace)
        m_txLineFree = m_dueBase + kByteTime * static_cast<int64_t>(n);
    m_stats.bytesSent += n;
    if (head.offset < head.bytes.size())
        return;
    switch (head.kind) {
    // An error is an answer too and raises both counters.
    case FrameKind::kError:
        ++m_stats.errorAnswers;
        [[fallthrough]];
    case FrameKind::kAnswer:
        ++m_stats.answersSent;
        break;
    case FrameKind::kNotice:
        ++m_stats.noticesSent;
        break;
    }
    // Logged once the last byte is out, so the history shows frames as they finished on the line,
    // not as they were queued.
    if (m_logFrames)
        Remember(m_frames, std::move(head.logged));
    m_out.pop_front();
    m_stats.framesWaiting = m_out.size();
}

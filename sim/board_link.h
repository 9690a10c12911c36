#pragma once
// The board's side of the line without the line itself: takes the tool's bytes, answers each
// request through the engine with the faults switched on, queues notices when they are due and
// hands out the bytes that may go out now (after a delay, at the line rate when paced). Time
// comes from the caller. Not thread-safe: the board's owner serialises access.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <span>
#include <vector>

#include "sim/board_frame.h"
#include "sim/board_model.h"
#include "sim/virtual_board.h"

class BoardLink {
public:
    using Time = std::chrono::nanoseconds;

    using Log = std::function<void(const std::string&)>;

    // `log`, when set, is told in one line of every frame taken from the line and what the board
    // did with it, its time counted from `start`.
    BoardLink(BoardModel& model, const BoardFaults& faults, Log log = {}, Time start = {});

    // Takes effect at once; the counts behind "every Nth" and "after N" start again from here.
    void SetFaults(const BoardFaults& faults);
    const BoardFaults& Faults() const { return m_faults; }

    // Line bytes from the tool that arrived at `now`.
    void Receive(const uint8_t* data, size_t n, Time now);
    // Queues a notice when one is due; when the next one is due, Time::max() for none.
    Time Notices(Time now);
    // What may go on the line now: the rest of the frame at the head of the queue, as much of
    // it as the line rate allows. Empty when nothing is due; *nextDue then says when something
    // will be (Time::max() when nothing waits).
    std::span<const uint8_t> Due(Time now, Time* nextDue);
    // The first n bytes of the last Due() went out.
    void Sent(size_t n);

    const BoardStats& Stats() const { return m_stats; }
    void ResetStats();
    void LogFrames(bool on) { m_logFrames = on; }
    const std::vector<BoardLoggedFrame>& Frames() const { return m_frames; }

private:
    enum class FrameKind : uint8_t { kAnswer, kError, kNotice };
    struct OutFrame {
        std::vector<uint8_t> bytes;
        size_t offset = 0;
        Time notBefore{};
        FrameKind kind = FrameKind::kAnswer;
        BoardLoggedFrame logged; // its message, kept only while the log is on
    };

    void TakeMessage(const uint8_t* message, size_t length, Time arrived);
    std::string SpoilList(std::vector<uint8_t>& message);
    void Write(Time at, const std::string& what) const;
    void Queue(const std::vector<uint8_t>& message, FrameKind kind, Time notBefore, bool corrupt);
    void QueueNotice(Time now);

    BoardModel& m_model;
    BoardFaults m_faults;
    BoardStats m_stats;
    bool m_logFrames = false;
    std::vector<BoardLoggedFrame> m_frames;
    BoardFrameReceiver m_receiver;
    uint64_t m_droppedBase = 0;
    uint64_t m_faultRequests = 0; // counted since the faults were last set
    uint64_t m_faultAnswers = 0;
    uint64_t m_faultLists = 0;
    uint64_t m_faultWrites = 0;
    Log m_log;
    Time m_start{};
    bool m_faultsReset = true;

    std::deque<OutFrame> m_out;
    Time m_rxLineFree{};
    Time m_txLineFree{};
    Time m_dueBase{}; // where the paced bytes of the last Due() start on the line
    Time m_nextNotice{};
    uint8_t m_noticeSequence = 0;
    uint32_t m_noticeCount = 0;
    uint32_t m_noiseState = 0x2545F491;
};

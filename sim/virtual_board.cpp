/*
 * Runs the virtual board on a thread of its own between a transport that moves bytes and a
 * BoardLink that takes them in and says what to send. Each pass of Run asks the link for notices,
 * writes what is due, waits on the transport and feeds received bytes back. One mutex guards the
 * link and the model, so the public methods can read and change them from other threads while the
 * board runs. Traffic signals a condition variable, on which WaitFor sleeps. The transport is set
 * before the thread starts and destroyed only after it is joined.
 */
#include "sim/virtual_board.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "board/catalogue.h"
#include "board/values.h"
#include "sim/board_link.h"
#include "sim/board_model.h"
#include "sim/board_transport.h"

using std::chrono::nanoseconds;

ManualBoardClock::ManualBoardClock(nanoseconds start) : m_now(start.count()) {}

nanoseconds ManualBoardClock::Now()
{
    return nanoseconds(m_now.load(std::memory_order_relaxed));
}

// Does not wake the board. A waiting board notices the step at its next look, at most
// kManualClockRecheck later if something is due or scheduled.
void ManualBoardClock::Advance(nanoseconds step)
{
    m_now.fetch_add(step.count(), std::memory_order_relaxed);
}

namespace {

class MonotonicClock final : public BoardClock {
public:
    nanoseconds Now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
};

constexpr nanoseconds kHangupBackoff = std::chrono::milliseconds(10);
// With an injected clock the board cannot know when time moves, so it looks again this often.
constexpr nanoseconds kManualClockRecheck = std::chrono::milliseconds(1);

} // namespace

struct VirtualBoard::Impl {
    // Members are initialised in the order of their declaration: model takes *clock and link takes
    // model, so those three must stay declared in that order. realClock looks at the options
    // because c is never null here; Start has already filled in a MonotonicClock.
    Impl(const BoardOptions& o, std::shared_ptr<BoardClock> c)
        : options(o), clock(std::move(c)), realClock(o.clock == nullptr), model(*clock, o),
          link(model, o.faults, o.log, clock->Now())
    {
        link.LogFrames(o.logFrames);
    }
    ~Impl() { Shutdown(); }

    void Begin(std::unique_ptr<BoardTransport> line);
    void Shutdown();
    void Run();
    void Wake();
    bool WriteDue(nanoseconds now, nanoseconds* nextDue, bool* blocked);

    BoardOptions options;
    std::shared_ptr<BoardClock> clock;
    bool realClock;
    std::unique_ptr<BoardTransport> transport;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    BoardModel model; // under the mutex
    BoardLink link;   // under the mutex

    std::thread thread;
    std::atomic<bool> running{false};
    bool stopped = false;
};

// The transport is gone after Shutdown, so a late SetFaults finds nothing to wake.
void VirtualBoard::Impl::Wake()
{
    if (transport)
        transport->Wake();
}

void VirtualBoard::Impl::Begin(std::unique_ptr<BoardTransport> line)
{
    // Both must be set before the thread exists, since Run uses them at once and without the
    // mutex.
    transport = std::move(line);
    running = true;
    thread = std::thread([this] { Run(); });
}

void VirtualBoard::Impl::Shutdown()
{
    if (stopped)
        return;
    stopped = true;
    // Cleared before Wake: the other way round, the thread could wake, still see true and go back
    // into a wait that may have no limit.
    running = false;
    if (thread.joinable()) {
        Wake();
        thread.join();
    }
    // Only after the join, because Run uses the transport without a lock. Destroying it closes the
    // line and removes the alias.
    transport.reset();
    std::lock_guard lock(mutex);
    changed.notify_all();
}

void VirtualBoard::Impl::Run()
{
    std::vector<uint8_t> buffer(4096);
    bool backoff = false;
    while (running.load(std::memory_order_relaxed)) {
        const nanoseconds now = clock->Now();
        nanoseconds next;
        {
            std::lock_guard lock(mutex);
            next = link.Notices(now);
        }
        bool blocked = false;
        nanoseconds due = nanoseconds::max();
        // A failed read skips writing for one pass. A failed write starts the back-off in this
        // same pass, so either way the next wait is the 10 ms one, with reading off.
        if (!backoff && WriteDue(now, &due, &blocked))
            backoff = true;
        next = std::min(next, due);

        // With a real clock the wait ends when the next thing is due: now 100 ms and next 103 ms
        // give 3 ms, and a time already past gives 0. With nothing due it has no limit, and only
        // bytes, room to write or a Wake end it.
        nanoseconds span = nanoseconds::max();
        if (backoff)
            span = kHangupBackoff;
        else if (next != nanoseconds::max())
            span = realClock ? std::max(next - now, nanoseconds(0)) : kManualClockRecheck;
        const bool readable = transport->Wait(span, !backoff, blocked);
        if (backoff) {
            backoff = false;
            continue;
        }
        if (readable) {
            const long n = transport->Read(buffer.data(), buffer.size());
            if (n > 0) {
                std::lock_guard lock(mutex);
                // The clock is read again because the wait may have been long, and now would date
                // the bytes too early.
                link.Receive(buffer.data(), static_cast<size_t>(n), clock->Now());
                changed.notify_all();
            } else if (n < 0) {
                backoff = true; // the other end hung up: wait instead of spinning on it
            }
        }
    }
}

// Writes what is due; true when the line failed and the caller should back off.
bool VirtualBoard::Impl::WriteDue(nanoseconds now, nanoseconds* nextDue, bool* blocked)
{
    // The counts change under the same lock as the write, so whoever has seen the bytes sees them counted.
    std::lock_guard lock(mutex);
    for (;;) {
        const std::span<const uint8_t> due = link.Due(now, nextDue);
        if (due.empty())
            return false;
        const long n = transport->Write(due.data(), due.size());
        if (n < 0)
            return true;
        if (n == 0) {
            *blocked = true;
            return false;
        }
        // Reports only what the line took. If 5 of 12 bytes went out, Sent gets 5 and blocked
        // makes the next Wait watch for room as well.
        link.Sent(static_cast<size_t>(n));
        changed.notify_all();
        if (static_cast<size_t>(n) < due.size()) {
            *blocked = true;
            return false;
        }
    }
}

VirtualBoard::VirtualBoard(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

VirtualBoard::~VirtualBoard()
{
    Stop();
}

std::unique_ptr<VirtualBoard> VirtualBoard::Start(std::unique_ptr<BoardTransport> transport, const BoardOptions& options)
{
    // The transport's maker has already filled in *error, so null is simply passed on.
    if (!transport)
        return nullptr;
    std::shared_ptr<BoardClock> clock = options.clock ? options.clock : std::make_shared<MonotonicClock>();
    auto impl = std::make_unique<Impl>(options, clock);
    impl->Begin(std::move(transport));
    // The constructor is private, out of reach of make_unique.
    return std::unique_ptr<VirtualBoard>(new VirtualBoard(std::move(impl)));
}

std::unique_ptr<VirtualBoard> VirtualBoard::StartInProcess(const BoardOptions& options, std::string* error)
{
    return Start(BoardLoopbackTransport(options.comNumber, error), options);
}

// These three give 0 or an empty string once Stop has destroyed the transport.
unsigned VirtualBoard::ComNumber() const { return m_impl->transport ? m_impl->transport->ComNumber() : 0; }
std::string VirtualBoard::DevicePath() const { return m_impl->transport ? m_impl->transport->Device() : std::string(); }
std::string VirtualBoard::AliasPath() const { return m_impl->transport ? m_impl->transport->Alias() : std::string(); }

void VirtualBoard::SetFaults(const BoardFaults& faults)
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->link.SetFaults(faults);
    }
    // The thread may be in a wait worked out from the old faults, even one without limit, so a new
    // notice interval would go unseen. The lock is released first so that the woken thread can
    // take it.
    m_impl->Wake();
}

void VirtualBoard::SetCapabilities(const BoardCapabilities& capabilities)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->model.SetCapabilities(capabilities);
}

std::vector<uint8_t> VirtualBoard::Get(uint32_t id) const
{
    std::vector<uint8_t> value;
    std::lock_guard lock(m_impl->mutex);
    m_impl->model.Peek(id, value);
    return value;
}

uint32_t VirtualBoard::GetValue(uint32_t id) const
{
    const std::vector<uint8_t> value = Get(id);
    return LittleEndian(value.data(), value.size());
}

bool VirtualBoard::Set(uint32_t id, uint32_t value)
{
    std::lock_guard lock(m_impl->mutex);
    const uint16_t number = VarNumber(id);
    // A variable the tool cannot write is pinned instead; for the others a result of 0 from Write
    // means the value was accepted.
    if (!VarWritable(number))
        return m_impl->model.Pin(id, value);
    uint8_t bytes[4];
    const uint8_t size = VarValueSize(number);
    PutLittleEndian(value, size, bytes);
    return m_impl->model.Write(id, bytes, size) == 0;
}

BoardStats VirtualBoard::Stats() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->link.Stats();
}

void VirtualBoard::ResetStats()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->link.ResetStats();
}

std::vector<BoardLoggedFrame> VirtualBoard::Frames() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->link.Frames();
}

bool VirtualBoard::WaitFor(const std::function<bool(const BoardStats&)>& pred, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    // pred runs with the mutex held, so it must not call methods such as Stats or Get, which would
    // lock it again and deadlock. It is checked at once and then after each signal from traffic or
    // Shutdown.
    return m_impl->changed.wait_for(lock, timeout, [&] { return pred(m_impl->link.Stats()); });
}

void VirtualBoard::Stop()
{
    // Impl itself stays, so Stats, Frames and Get still answer after a stop.
    if (m_impl)
        m_impl->Shutdown();
}

/*
 * Joins two ends in one process through a shared Line: LoopbackPort is the far end, LoopbackDevice
 * the end that LoopbackOpen hands to the serial driver. Bytes travel through one queue per
 * direction, under the line's mutex, and both ends wait on the same condition variable. A global
 * map finds lines by number but holds them weakly, so a line lives as long as one of its ends.
 */
#include "platform/loopback_port.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/loopback_open.h"
#include "platform/serial_device.h"

struct LoopbackPort::Line {
    std::mutex mutex;
    // Shared by waiters with different conditions, so changes are announced with notify_all;
    // notify_one might wake only the wrong end.
    std::condition_variable changed;
    std::deque<uint8_t> toPort;
    std::deque<uint8_t> toFar;
    bool portOpen = false;
    bool portWoken = false; // stays set for the open port, as its wake-up does on a device
    bool farWoken = false;
    bool hungUp = false;
};

namespace {

constexpr unsigned kMaxNumber = 255;

std::mutex g_linesMutex;
std::map<unsigned, std::weak_ptr<LoopbackPort::Line>>& Lines()
{
    // Never deleted, so ports destroyed during static destruction still find the map.
    static auto* const lines = new std::map<unsigned, std::weak_ptr<LoopbackPort::Line>>;
    return *lines;
}

template <class Pred>
bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int timeoutMs, Pred pred)
{
    // A negative timeout means no limit; the result then is true, as the wait ends only when pred
    // holds.
    if (timeoutMs < 0) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

class LoopbackDevice final : public SerialDevice {
public:
    explicit LoopbackDevice(std::shared_ptr<LoopbackPort::Line> line) : m_line(std::move(line)) {}
    ~LoopbackDevice() override
    {
        // The guard is released at the end of this body, before m_line goes and perhaps takes the
        // mutex with it.
        std::lock_guard<std::mutex> hold(m_line->mutex);
        m_line->portOpen = false;
        m_line->portWoken = false;
    }

    void Wake() override
    {
        std::lock_guard<std::mutex> hold(m_line->mutex);
        m_line->portWoken = true;
        m_line->changed.notify_all();
    }

    SerialWait WaitReadable(int timeoutMs) override
    {
        LoopbackPort::Line& l = *m_line;
        std::unique_lock<std::mutex> lock(l.mutex);
        WaitFor(lock, l.changed, timeoutMs, [&] { return l.portWoken || l.hungUp || !l.toPort.empty(); });
        // A wake-up outranks waiting bytes and is not cleared here, so each later wait also
        // returns Woken until the port is closed.
        if (l.portWoken)
            return SerialWait::Woken;
        if (!l.toPort.empty())
            return SerialWait::Ready;
        return l.hungUp ? SerialWait::HangUp : SerialWait::Timeout;
    }

    long Read(uint8_t* buffer, size_t size) override
    {
        LoopbackPort::Line& l = *m_line;
        std::lock_guard<std::mutex> hold(l.mutex);
        // Zero means nothing has come yet, -1 that the line has hung up.
        if (l.toPort.empty())
            return l.hungUp ? -1 : 0;
        const size_t n = std::min(size, l.toPort.size());
        std::copy_n(l.toPort.begin(), n, buffer);
        l.toPort.erase(l.toPort.begin(), l.toPort.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<long>(n);
    }

    bool WriteAll(const uint8_t* data, size_t size, uint64_t* syscalls, int) override
    {
        LoopbackPort::Line& l = *m_line;
        std::lock_guard<std::mutex> hold(l.mutex);
        if (syscalls)
            ++*syscalls;
        // A woken port refuses to write as well. Otherwise the queue has no size limit, so the
        // write never blocks and needs no timeout.
        if (l.hungUp || l.portWoken)
            return false;
        l.toFar.insert(l.toFar.end(), data, data + size);
        l.changed.notify_all();
        return true;
    }

    bool Pause(int ms) override
    {
        LoopbackPort::Line& l = *m_line;
        std::unique_lock<std::mutex> lock(l.mutex);
        // True when the pause was cut short by Wake, false when it ran its full time. A hang-up
        // does not end it.
        return WaitFor(lock, l.changed, ms, [&] { return l.portWoken; });
    }

private:
    std::shared_ptr<LoopbackPort::Line> m_line;
};

} // namespace

LoopbackPort::LoopbackPort(unsigned number)
    : m_number(number)
{
    if (number < 1 || number > kMaxNumber)
        return;
    std::lock_guard<std::mutex> hold(g_linesMutex);
    // A number not seen before gets an empty weak pointer here, which counts as expired, so the
    // number is free.
    if (!Lines()[number].expired())
        return;
    m_line = std::make_shared<Line>();
    Lines()[number] = m_line;
}

LoopbackPort::~LoopbackPort()
{
    // Without a line the number may belong to another LoopbackPort, whose entry must not be
    // erased.
    if (!m_line)
        return;
    {
        // The number goes first, so no new open can find the line while it hangs up. The block
        // ends before HangUp takes the line's mutex, so the two are not held together.
        std::lock_guard<std::mutex> hold(g_linesMutex);
        Lines().erase(m_number);
    }
    HangUp();
}

void LoopbackPort::Write(const uint8_t* data, size_t size)
{
    if (!m_line)
        return;
    std::lock_guard<std::mutex> hold(m_line->mutex);
    if (m_line->hungUp)
        return;
    m_line->toPort.insert(m_line->toPort.end(), data, data + size);
    m_line->changed.notify_all();
}

size_t LoopbackPort::Read(uint8_t* buffer, size_t size)
{
    if (!m_line)
        return 0;
    std::lock_guard<std::mutex> hold(m_line->mutex);
    const size_t n = std::min(size, m_line->toFar.size());
    std::copy_n(m_line->toFar.begin(), n, buffer);
    m_line->toFar.erase(m_line->toFar.begin(), m_line->toFar.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

bool LoopbackPort::WaitReadable(std::chrono::nanoseconds timeout)
{
    if (!m_line)
        return false;
    std::unique_lock<std::mutex> lock(m_line->mutex);
    m_line->changed.wait_for(lock, timeout, [&] { return m_line->farWoken || !m_line->toFar.empty(); });
    // Clears the wake-up even when bytes ended the wait, so one Wake ends at most one wait.
    m_line->farWoken = false;
    return !m_line->toFar.empty();
}

void LoopbackPort::Wake()
{
    if (!m_line)
        return;
    std::lock_guard<std::mutex> hold(m_line->mutex);
    m_line->farWoken = true;
    m_line->changed.notify_all();
}

void LoopbackPort::HangUp()
{
    if (!m_line)
        return;
    std::lock_guard<std::mutex> hold(m_line->mutex);
    m_line->hungUp = true;
    // Bytes the port has not read are dropped, so its next Read reports the hang-up; toFar stays
    // readable for the far end.
    m_line->toPort.clear();
    m_line->changed.notify_all();
}

bool LoopbackPort::PortOpen() const
{
    if (!m_line)
        return false;
    std::lock_guard<std::mutex> hold(m_line->mutex);
    return m_line->portOpen;
}

LoopbackOpenResult LoopbackOpen(unsigned number, SerialDevice** device)
{
    std::shared_ptr<LoopbackPort::Line> line;
    {
        std::lock_guard<std::mutex> hold(g_linesMutex);
        // Taking a shared pointer keeps the line alive after the map's mutex is released, even if
        // its LoopbackPort is destroyed meanwhile.
        if (auto it = Lines().find(number); it != Lines().end())
            line = it->second.lock();
    }
    if (!line)
        return LoopbackOpenResult::NoLine;
    {
        std::lock_guard<std::mutex> hold(line->mutex);
        if (line->portOpen)
            return LoopbackOpenResult::Busy;
        // Set under the same lock as the test above, so of two threads opening the number only one
        // succeeds.
        line->portOpen = true;
        line->portWoken = false;
    }
    *device = new LoopbackDevice(std::move(line));
    return LoopbackOpenResult::Opened;
}

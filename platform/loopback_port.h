#pragma once
// A serial line inside the process: two byte queues in memory under a COM number of its own.
// The serial driver opens that number as it opens a device (the line takes precedence over the
// system's port of the number); the far end belongs to whoever made the line, such as the
// virtual board run in the same process where the system has no pseudo-terminals.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

class LoopbackPort {
public:
    // Makes COM<number>; Ok() is false when the number is not 1-255 or is a line already.
    explicit LoopbackPort(unsigned number);
    // Removes the number; a port still open on the line sees it hang up.
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    bool Ok() const { return m_line != nullptr; }
    unsigned Number() const { return m_number; }

    // The far end; any thread. Write takes everything at once; Read takes what the port wrote.
    void Write(const uint8_t* data, size_t size);
    size_t Read(uint8_t* buffer, size_t size);
    // Waits up to `timeout` for bytes from the port or a Wake (which it takes); true when
    // there are bytes to read.
    bool WaitReadable(std::chrono::nanoseconds timeout);
    // Ends the far end's present or next wait.
    void Wake();
    // The far end goes away: the port's reads and writes fail from now on, as on a device that
    // has been unplugged.
    void HangUp();
    // Whether a port is open on the line now.
    bool PortOpen() const;

    struct Line;

private:
    unsigned m_number;
    std::shared_ptr<Line> m_line;
};

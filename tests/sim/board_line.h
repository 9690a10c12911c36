/*
 * Both readers work on one buffer of pending bytes, so whatever one call leaves over is what the
 * next call sees first. Each loops over a polling step until it has enough or its steady-clock
 * deadline passes, then cuts its result off the front of the buffer. A frame starts at 0x10 0x01
 * and ends at 0x10 0x03, with a data byte 0x10 doubled in between; its last two body bytes are the
 * CRC, low byte first.
 */
#pragma once
// The tool's end of the line for board tests: opens the board's alias like the tool does and
// speaks frames built by hand, so the board's own codec is not checked against itself.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/wire.h"

using testsupport::Bytes;
using testsupport::LineCrc;
using testsupport::ListRequest;
using testsupport::PutId;
using testsupport::TempDir;
using testsupport::WireFrame;
using testsupport::WriteRequest;

struct ReceivedFrame {
    Bytes wire;     // the frame as it came, noise before it excluded
    // Stays empty, with crcGood false, when the body is too short to hold a CRC.
    Bytes message;  // the body without its CRC
    bool crcGood = false;
    size_t noiseBefore = 0;
};

class BoardLine {
public:
    explicit BoardLine(const std::string& path)
    {
        // O_NONBLOCK makes an empty line return at once from read, so only poll does the waiting;
        // O_NOCTTY keeps the pty from becoming the controlling terminal of the test.
        m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return;
        termios tio{};
        tcgetattr(m_fd, &tio);
        // Without raw mode the terminal layer would echo the board's bytes back and treat some of
        // them, such as 0x03, as control characters.
        cfmakeraw(&tio);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        tcsetattr(m_fd, TCSANOW, &tio);
    }
    ~BoardLine()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    BoardLine(const BoardLine&) = delete;
    BoardLine& operator=(const BoardLine&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    bool Send(const Bytes& bytes) { return testsupport::WriteAll(m_fd, bytes); }

    bool SendFrame(const Bytes& message) { return Send(WireFrame(message)); }

    // Bytes as they arrive, until count of them are there or the timeout passes.
    Bytes Read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_pending.size() < count && Fill(deadline)) {
        }
        // After a timeout this returns the bytes that did come, so a short result means the count
        // was not reached.
        const size_t n = std::min(count, m_pending.size());
        Bytes out(m_pending.begin(), m_pending.begin() + static_cast<long>(n));
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(n));
        return out;
    }

    // The next whole frame, unstuffed here by hand.
    std::optional<ReceivedFrame> ReadFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (auto frame = TakeFrame())
                return frame;
            if (!Fill(deadline))
                return std::nullopt;
        }
    }

private:
    bool Fill(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{.fd = m_fd, .events = POLLIN, .revents = 0};
        // Waits in slices of at most 100 ms. An empty slice is no failure: true tells the caller
        // to look again while time is left.
        if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100))) <= 0)
            return std::chrono::steady_clock::now() < deadline;
        uint8_t buffer[4096];
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n > 0)
            m_pending.insert(m_pending.end(), buffer, buffer + n);
        return true;
    }

    std::optional<ReceivedFrame> TakeFrame()
    {
        size_t start = 0;
        while (start + 1 < m_pending.size() && !(m_pending[start] == 0x10 && m_pending[start + 1] == 0x01))
            ++start;
        // Nothing is erased until a frame is complete, so a partial one is scanned again from its
        // start after the next bytes arrive.
        if (start + 1 >= m_pending.size())
            return std::nullopt;
        Bytes body;
        // The bound leaves a lone 0x10 at the end undecided until its partner byte is there.
        for (size_t i = start + 2; i + 1 < m_pending.size(); ++i) {
            if (m_pending[i] != 0x10) {
                body.push_back(m_pending[i]);
                continue;
            }
            if (m_pending[i + 1] == 0x10) {
                body.push_back(0x10);
                ++i;
                continue;
            }
            if (m_pending[i + 1] != 0x03)
                return std::nullopt;
            ReceivedFrame frame;
            frame.noiseBefore = start;
            frame.wire.assign(m_pending.begin() + static_cast<long>(start), m_pending.begin() + static_cast<long>(i + 2));
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(i + 2));
            if (body.size() >= 2) {
                frame.message.assign(body.begin(), body.end() - 2);
                // CRC bytes 0x78 0xEA, for example, are read as 0xEA78.
                frame.crcGood = LineCrc(frame.message) == (body[body.size() - 2] | body[body.size() - 1] << 8);
            }
            return frame;
        }
        return std::nullopt;
    }

    int m_fd = -1;
    Bytes m_pending;
};

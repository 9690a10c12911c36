#pragma once
// The tool's end of the line for board tests: opens the board's alias like the tool does and
// speaks frames built here by hand, so the board's own codec is not checked against itself.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stack/crc.h"

using Bytes = std::vector<uint8_t>;

inline uint16_t LineCrc(const Bytes& message)
{
    return Crc16(message.size(), 0xFFFF, message.data(), 0x1021, 0);
}

inline Bytes WireFrame(const Bytes& message)
{
    Bytes body = message;
    const uint16_t crc = LineCrc(message);
    body.push_back(static_cast<uint8_t>(crc));
    body.push_back(static_cast<uint8_t>(crc >> 8));
    Bytes wire = {0x10, 0x01};
    for (uint8_t b : body) {
        wire.push_back(b);
        if (b == 0x10)
            wire.push_back(0x10);
    }
    wire.push_back(0x10);
    wire.push_back(0x03);
    return wire;
}

inline void PutId(Bytes& m, uint32_t id)
{
    for (int i = 0; i < 4; ++i)
        m.push_back(static_cast<uint8_t>(id >> (8 * i)));
}

inline Bytes ListRequest(uint8_t seq, const std::vector<uint32_t>& ids)
{
    Bytes m = {0x80, seq, 0xEB, static_cast<uint8_t>(ids.size())};
    for (uint32_t id : ids)
        PutId(m, id);
    return m;
}

inline Bytes WriteRequest(uint8_t seq, uint32_t id, const Bytes& value)
{
    Bytes m = {0x80, seq, 0xE3};
    PutId(m, id);
    m.insert(m.end(), value.begin(), value.end());
    return m;
}

struct ReceivedFrame {
    Bytes wire;     // the frame as it came, noise before it excluded
    Bytes message;  // the body without its CRC
    bool crcGood = false;
    size_t noiseBefore = 0;
};

class BoardLine {
public:
    explicit BoardLine(const std::string& path)
    {
        m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return;
        termios tio{};
        tcgetattr(m_fd, &tio);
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

    bool Send(const Bytes& bytes)
    {
        size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (done < bytes.size()) {
            const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd p{.fd = m_fd, .events = POLLOUT, .revents = 0};
            poll(&p, 1, 50);
        }
        return true;
    }

    bool SendFrame(const Bytes& message) { return Send(WireFrame(message)); }

    // Bytes as they arrive, until count of them are there or the timeout passes.
    Bytes Read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_pending.size() < count && Fill(deadline)) {
        }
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
        if (start + 1 >= m_pending.size())
            return std::nullopt;
        Bytes body;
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
                frame.crcGood = LineCrc(frame.message) == (body[body.size() - 2] | body[body.size() - 1] << 8);
            }
            return frame;
        }
        return std::nullopt;
    }

    int m_fd = -1;
    Bytes m_pending;
};

// A private port directory per test, so parallel test programs never share aliases.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/brisko-sim-XXXXXX";
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    ~TempDir()
    {
        if (!m_path.empty())
            std::filesystem::remove_all(m_path);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

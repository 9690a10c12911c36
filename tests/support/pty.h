#pragma once
// Test fixtures for the serial path: a real pseudo-terminal pair whose slave the code under
// test opens while the test holds the master, and a private port directory for COM aliases.
#include "platform/posix/port_paths.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Writes every byte to a non-blocking descriptor, waiting for room while the other side drains.
inline bool WriteAll(int fd, const std::vector<uint8_t>& bytes, std::chrono::milliseconds deadline = kDeadline)
{
    const auto end = Clock::now() + deadline;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (Clock::now() >= end)
            return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
    return true;
}

class PtyPair {
public:
    PtyPair()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master < 0)
            return;
        char name[128];
        if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || ptsname_r(m_master, name, sizeof name) != 0) {
            CloseMaster();
            return;
        }
        m_slave = name;
        // Raw from the start, so nothing written before the driver configures the line echoes.
        termios tio{};
        if (tcgetattr(m_master, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(m_master, TCSANOW, &tio);
        }
    }
    ~PtyPair() { CloseMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return m_master >= 0 && !m_slave.empty(); }
    int master() const { return m_master; }
    const std::string& slavePath() const { return m_slave; }

    void CloseMaster()
    {
        if (m_master >= 0)
            close(m_master);
        m_master = -1;
    }

    // Writes every byte, waiting for room while the other side drains the line.
    bool Write(const std::vector<uint8_t>& bytes, std::chrono::milliseconds deadline = kDeadline)
    {
        return WriteAll(m_master, bytes, deadline);
    }

    // Reads until `count` bytes have come or the deadline passes; returns what came.
    std::vector<uint8_t> Read(size_t count, std::chrono::milliseconds deadline = kDeadline)
    {
        std::vector<uint8_t> got;
        const auto end = Clock::now() + deadline;
        uint8_t buffer[4096];
        while (got.size() < count && Clock::now() < end) {
            pollfd fd{m_master, POLLIN, 0};
            if (poll(&fd, 1, 10) <= 0)
                continue;
            const ssize_t n = read(m_master, buffer, std::min(sizeof buffer, count - got.size()));
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                poll(nullptr, 0, 10); // no slave open yet (EIO): wait for one
        }
        return got;
    }

    // Whatever is readable right now, without waiting.
    std::vector<uint8_t> Drain()
    {
        std::vector<uint8_t> got;
        uint8_t buffer[4096];
        for (;;) {
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                return got;
            got.insert(got.end(), buffer, buffer + n);
        }
    }

private:
    int m_master = -1;
    std::string m_slave;
};

// A private port directory installed in ActivePortPaths() for the fixture's life; aliases are
// symbolic links COM<n> in it.
class ScopedPortDir {
public:
    ScopedPortDir()
        : m_saved(ActivePortPaths())
    {
        ActivePortPaths().portDir = m_dir.Path();
    }
    ~ScopedPortDir() { ActivePortPaths() = m_saved; }
    ScopedPortDir(const ScopedPortDir&) = delete;
    ScopedPortDir& operator=(const ScopedPortDir&) = delete;

    bool ok() const { return m_dir.ok(); }
    const std::string& dir() const { return m_dir.Path(); }
    const std::string& Path() const { return m_dir.Path(); }

    bool Alias(unsigned number, const std::string& target) const
    {
        const std::string link = dir() + "/COM" + std::to_string(number);
        unlink(link.c_str());
        return symlink(target.c_str(), link.c_str()) == 0;
    }

private:
    TempDir m_dir;
    PortPaths m_saved;
};

} // namespace testsupport

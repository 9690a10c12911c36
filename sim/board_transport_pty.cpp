/*
 * Carries the virtual board's bytes over POSIX file descriptors, either the master side of a new
 * pseudo-terminal or an opened serial device. Both factories fill one FdTransport step by step and
 * return null on the first failure, leaving its destructor to undo whatever was already done.
 * After that the board's thread alternates between Wait, Read and Write on a non-blocking
 * descriptor, while an eventfd polled beside it lets another thread end a Wait. The two StartOn
 * functions hand the finished transport to VirtualBoard::Start.
 */
#include "sim/board_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/posix/port_paths.h"

namespace {

constexpr unsigned kFirstAutoCom = 200;
constexpr unsigned kLastCom = 255;

bool SetRaw(int fd, std::string* why)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        *why = std::string("tcgetattr: ") + strerror(errno);
        return false;
    }
    cfmakeraw(&tio);
    // cfmakeraw leaves the stop bits, RTS/CTS and IXOFF as it found them, so settings from an
    // earlier user of a device are cleared here. CLOCAL makes the line ignore carrier detect.
    tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at zero a read returns at once with whatever has arrived, instead of waiting for a
    // byte count or a timer.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        *why = std::string("tcsetattr: ") + strerror(errno);
        return false;
    }
    return true;
}

void Fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Owns its descriptors and the alias claim. On a pseudo-terminal fd is the master and slaveFd the
// extra hold on the slave; on a device slaveFd stays -1 and the claim keeps its defaults.
class FdTransport final : public BoardTransport {
public:
    ~FdTransport() override
    {
        // The alias goes before the descriptors close, so it never names a terminal that is
        // already gone and whose path the system may give to someone else.
        ReleaseComAlias(&claim);
        for (int fd : {fd, slaveFd, wakeFd})
            if (fd >= 0)
                close(fd);
    }

    bool Wait(std::chrono::nanoseconds span, bool read, bool write) override
    {
        // The wake descriptor comes first so that a count of 1 leaves the line out altogether.
        // During a back-off a hung-up line would otherwise report POLLHUP at once and end every
        // wait early.
        pollfd fds[2] = {{.fd = wakeFd, .events = POLLIN, .revents = 0},
                         {.fd = fd, .events = static_cast<short>(POLLIN | (write ? POLLOUT : 0)), .revents = 0}};
        timespec wait{};
        timespec* timeout = nullptr;
        if (span != std::chrono::nanoseconds::max()) {
            // ppoll takes seconds and nanoseconds apart: a span of 1,500,000,000 ns becomes 1 s
            // and 500,000,000 ns. The maximum span leaves the timeout null, which waits without
            // limit.
            wait.tv_sec = static_cast<time_t>(span.count() / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(span.count() % 1'000'000'000);
            timeout = &wait;
        }
        const int ready = ppoll(fds, read ? 2 : 1, timeout, nullptr);
        if (ready <= 0)
            return false;
        if (fds[0].revents & POLLIN) {
            // One read resets the eventfd's counter to zero, so several Wakes before it end only
            // one Wait. Left unread, it would make every later Wait return at once.
            uint64_t drained;
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &drained, sizeof drained);
        }
        return read && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
    }

    long Read(uint8_t* buffer, size_t size) override
    {
        const ssize_t n = ::read(fd, buffer, size);
        if (n > 0)
            return static_cast<long>(n);
        // The other end hung up: the board waits instead of spinning on it.
        return n == 0 || (errno != EAGAIN && errno != EINTR) ? -1 : 0;
    }

    long Write(const uint8_t* data, size_t size) override
    {
        const ssize_t n = ::write(fd, data, size);
        if (n >= 0)
            return static_cast<long>(n);
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }

    void Wake() override
    {
        // The counter keeps this until it is read, so a Wake that comes before Wait still ends it.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    unsigned ComNumber() const override { return claim.number; }
    std::string Device() const override { return device; }
    std::string Alias() const override { return claim.alias; }

    bool MakeWake(std::string* error)
    {
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0)
            Fail(error, std::string("eventfd: ") + strerror(errno));
        return wakeFd >= 0;
    }

    int fd = -1;
    int slaveFd = -1;
    int wakeFd = -1;
    std::string device;
    ComAliasClaim claim;
};

} // namespace

std::unique_ptr<BoardTransport> BoardPtyTransport(const BoardOptions& options, std::string* error)
{
    if (options.comNumber > kLastCom) {
        Fail(error, "COM numbers run from 1 to 255");
        return nullptr;
    }
    auto t = std::make_unique<FdTransport>();
    std::string why;
    t->fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (t->fd < 0 || grantpt(t->fd) != 0 || unlockpt(t->fd) != 0 || ptsname_r(t->fd, name, sizeof name) != 0) {
        Fail(error, std::string("cannot create a pseudo-terminal: ") + strerror(errno));
        return nullptr;
    }
    t->device = name;
    // Holding the slave open ourselves keeps the tool's closes from hanging up the line.
    t->slaveFd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (t->slaveFd < 0) {
        Fail(error, t->device + ": " + strerror(errno));
        return nullptr;
    }
    if (!SetRaw(t->slaveFd, &why)) {
        Fail(error, t->device + ": " + why);
        return nullptr;
    }
    // The master must not block: Write turns EAGAIN into 0, and the board then waits for POLLOUT
    // while still able to read and to stop.
    fcntl(t->fd, F_SETFL, fcntl(t->fd, F_GETFL) | O_NONBLOCK);

    const std::string dir = options.portDir.empty() ? DefaultPortDirectory() : options.portDir;
    if (!EnsurePortDirectory(dir)) {
        Fail(error, "port directory " + dir + " is missing or not private to this user");
        return nullptr;
    }
    // A given number makes a range of one, so 7 tries only COM7; 0 tries 200 to 255.
    const unsigned first = options.comNumber ? options.comNumber : kFirstAutoCom;
    const unsigned last = options.comNumber ? options.comNumber : kLastCom;
    // A number left by a board that has ended is taken over.
    if (!ClaimComAlias(dir, first, last, t->device, &t->claim)) {
        Fail(error, options.comNumber ? "COM" + std::to_string(options.comNumber) + " is already in use in " + dir
                                      : "no free COM number from 200 to 255 in " + dir);
        return nullptr;
    }
    if (!t->MakeWake(error))
        return nullptr;
    return t;
}

std::unique_ptr<BoardTransport> BoardDeviceTransport(const std::string& path, std::string* error)
{
    auto t = std::make_unique<FdTransport>();
    t->device = path;
    t->fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (t->fd < 0) {
        Fail(error, path + ": " + strerror(errno));
        return nullptr;
    }
    struct stat st {};
    if (fstat(t->fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        Fail(error, path + ": not a character device");
        return nullptr;
    }
    // flock is advisory: it keeps out only programs that take the same lock. It lasts until the
    // destructor closes the descriptor.
    if (flock(t->fd, LOCK_EX | LOCK_NB) != 0) {
        Fail(error, path + ": in use by another program");
        return nullptr;
    }
    std::string why;
    if (!SetRaw(t->fd, &why)) {
        Fail(error, path + ": " + why);
        return nullptr;
    }
    // Drops bytes that were queued before the line had its new settings.
    tcflush(t->fd, TCIOFLUSH);
    if (!t->MakeWake(error))
        return nullptr;
    return t;
}

std::unique_ptr<VirtualBoard> VirtualBoard::StartOnPty(const BoardOptions& options, std::string* error)
{
    return Start(BoardPtyTransport(options, error), options);
}

std::unique_ptr<VirtualBoard> VirtualBoard::StartOnDevice(const std::string& path, const BoardOptions& options,
                                                          std::string* error)
{
    return Start(BoardDeviceTransport(path, error), options);
}

#include "sim/virtual_board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "board/catalogue.h"
#include "board/values.h"
#include "platform/posix/port_paths.h"
#include "sim/board_link.h"
#include "sim/board_model.h"

using std::chrono::nanoseconds;

ManualBoardClock::ManualBoardClock(nanoseconds start) : m_now(start.count()) {}

nanoseconds ManualBoardClock::Now()
{
    return nanoseconds(m_now.load(std::memory_order_relaxed));
}

void ManualBoardClock::Advance(nanoseconds step)
{
    m_now.fetch_add(step.count(), std::memory_order_relaxed);
}

namespace {

class MonotonicClock final : public BoardClock {
public:
    nanoseconds Now() override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::chrono::seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
    }
};

constexpr nanoseconds kHangupBackoff = std::chrono::milliseconds(10);
// With an injected clock the board cannot know when time moves, so it looks again this often.
constexpr nanoseconds kManualClockRecheck = std::chrono::milliseconds(1);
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
    tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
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

} // namespace

struct VirtualBoard::Impl {
    Impl(const BoardOptions& o, std::shared_ptr<BoardClock> c)
        : options(o), clock(std::move(c)), realClock(o.clock == nullptr), model(*clock, o), link(model, o.faults)
    {
    }
    ~Impl() { Shutdown(); }

    bool Begin(std::string* error);
    void Shutdown();
    void Run();
    void Wake();
    bool WriteDue(nanoseconds now, nanoseconds* nextDue, bool* blocked);

    BoardOptions options;
    std::shared_ptr<BoardClock> clock;
    bool realClock;
    int fd = -1;
    int slaveFd = -1;
    int wakeFd = -1;
    std::string device;
    ComAliasClaim claim;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    BoardModel model; // under the mutex
    BoardLink link;   // under the mutex

    std::thread thread;
    std::atomic<bool> running{false};
    bool stopped = false;
};

void VirtualBoard::Impl::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
}

bool VirtualBoard::Impl::Begin(std::string* error)
{
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        Fail(error, std::string("eventfd: ") + strerror(errno));
        return false;
    }
    running = true;
    thread = std::thread([this] { Run(); });
    return true;
}

void VirtualBoard::Impl::Shutdown()
{
    if (stopped)
        return;
    stopped = true;
    running = false;
    if (thread.joinable()) {
        Wake();
        thread.join();
    }
    ReleaseComAlias(&claim);
    for (int* f : {&fd, &slaveFd, &wakeFd}) {
        if (*f >= 0)
            close(*f);
        *f = -1;
    }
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
        if (!backoff && WriteDue(now, &due, &blocked))
            backoff = true;
        next = std::min(next, due);

        pollfd fds[2] = {{.fd = wakeFd, .events = POLLIN, .revents = 0},
                         {.fd = fd, .events = static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), .revents = 0}};
        nfds_t count = backoff ? 1 : 2;
        timespec wait{};
        timespec* timeout = nullptr;
        nanoseconds span = nanoseconds::max();
        if (backoff)
            span = kHangupBackoff;
        else if (next != nanoseconds::max())
            span = realClock ? std::max(next - now, nanoseconds(0)) : kManualClockRecheck;
        if (span != nanoseconds::max()) {
            wait.tv_sec = static_cast<time_t>(span.count() / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(span.count() % 1'000'000'000);
            timeout = &wait;
        }
        const int ready = ppoll(fds, count, timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t drained;
            [[maybe_unused]] ssize_t n = read(wakeFd, &drained, sizeof drained);
        }
        if (backoff) {
            backoff = false;
            continue;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                std::lock_guard lock(mutex);
                link.Receive(buffer.data(), static_cast<size_t>(n), clock->Now());
                changed.notify_all();
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                backoff = true; // the other end hung up: wait instead of spinning on it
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
        const ssize_t n = write(fd, due.data(), due.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                *blocked = true;
                return false;
            }
            return true;
        }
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

std::unique_ptr<VirtualBoard> VirtualBoard::StartOnPty(const BoardOptions& options, std::string* error)
{
    if (options.comNumber > kLastCom) {
        Fail(error, "COM numbers run from 1 to 255");
        return nullptr;
    }
    std::shared_ptr<BoardClock> clock = options.clock ? options.clock : std::make_shared<MonotonicClock>();
    auto impl = std::make_unique<Impl>(options, clock);
    std::string why;
    impl->fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (impl->fd < 0 || grantpt(impl->fd) != 0 || unlockpt(impl->fd) != 0 ||
        ptsname_r(impl->fd, name, sizeof name) != 0) {
        Fail(error, std::string("cannot create a pseudo-terminal: ") + strerror(errno));
        return nullptr;
    }
    impl->device = name;
    // Holding the slave open ourselves keeps the tool's closes from hanging up the line.
    impl->slaveFd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (impl->slaveFd < 0) {
        Fail(error, impl->device + ": " + strerror(errno));
        return nullptr;
    }
    if (!SetRaw(impl->slaveFd, &why)) {
        Fail(error, impl->device + ": " + why);
        return nullptr;
    }
    fcntl(impl->fd, F_SETFL, fcntl(impl->fd, F_GETFL) | O_NONBLOCK);

    const std::string dir = options.portDir.empty() ? DefaultPortDirectory() : options.portDir;
    if (!EnsurePortDirectory(dir)) {
        Fail(error, "port directory " + dir + " is missing or not private to this user");
        return nullptr;
    }
    const unsigned first = options.comNumber ? options.comNumber : kFirstAutoCom;
    const unsigned last = options.comNumber ? options.comNumber : kLastCom;
    // A number left by a board that has ended is taken over.
    if (!ClaimComAlias(dir, first, last, impl->device, &impl->claim)) {
        Fail(error, options.comNumber ? "COM" + std::to_string(options.comNumber) + " is already in use in " + dir
                                      : "no free COM number from 200 to 255 in " + dir);
        return nullptr;
    }
    if (!impl->Begin(error))
        return nullptr;
    return std::unique_ptr<VirtualBoard>(new VirtualBoard(std::move(impl)));
}

std::unique_ptr<VirtualBoard> VirtualBoard::StartOnDevice(const std::string& path, const BoardOptions& options,
                                                          std::string* error)
{
    std::shared_ptr<BoardClock> clock = options.clock ? options.clock : std::make_shared<MonotonicClock>();
    auto impl = std::make_unique<Impl>(options, clock);
    impl->device = path;
    impl->fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (impl->fd < 0) {
        Fail(error, path + ": " + strerror(errno));
        return nullptr;
    }
    struct stat st {};
    if (fstat(impl->fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        Fail(error, path + ": not a character device");
        return nullptr;
    }
    if (flock(impl->fd, LOCK_EX | LOCK_NB) != 0) {
        Fail(error, path + ": in use by another program");
        return nullptr;
    }
    std::string why;
    if (!SetRaw(impl->fd, &why)) {
        Fail(error, path + ": " + why);
        return nullptr;
    }
    tcflush(impl->fd, TCIOFLUSH);
    if (!impl->Begin(error))
        return nullptr;
    return std::unique_ptr<VirtualBoard>(new VirtualBoard(std::move(impl)));
}

unsigned VirtualBoard::ComNumber() const { return m_impl->claim.number; }
std::string VirtualBoard::DevicePath() const { return m_impl->device; }
std::string VirtualBoard::AliasPath() const { return m_impl->claim.alias; }

void VirtualBoard::SetFaults(const BoardFaults& faults)
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->link.SetFaults(faults);
    }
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
    m_impl->model.Read(id, value);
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

bool VirtualBoard::WaitFor(const std::function<bool(const BoardStats&)>& pred, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return pred(m_impl->link.Stats()); });
}

void VirtualBoard::Stop()
{
    if (m_impl)
        m_impl->Shutdown();
}

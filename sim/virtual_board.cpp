#include "sim/virtual_board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "board/catalogue.h"
#include "board/values.h"
#include "platform/com_ports.h"
#include "sim/board_engine.h"
#include "sim/board_frame.h"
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

// Rounded up, so paced bytes never come faster than the line allows.
constexpr nanoseconds kByteTime{(1'000'000'000 + kBoardLineBytesPerSecond - 1) / kBoardLineBytesPerSecond};
constexpr nanoseconds kHangupBackoff = std::chrono::milliseconds(10);
// With an injected clock the board cannot know when time moves, so it looks again this often.
constexpr nanoseconds kManualClockRecheck = std::chrono::milliseconds(1);
// Notices are not queued beyond this while nobody reads the line.
constexpr size_t kNoticeQueueLimit = 64;
constexpr size_t kHistoryLimit = 65536;
constexpr unsigned kFirstAutoCom = 200;
constexpr unsigned kLastCom = 255;

enum class FrameKind : uint8_t { kAnswer, kError, kNotice };

struct OutFrame {
    std::vector<uint8_t> bytes;
    size_t offset = 0;
    nanoseconds notBefore{};
    FrameKind kind = FrameKind::kAnswer;
};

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

// A board that runs for days keeps only its recent history.
template <typename T>
void Remember(std::vector<T>& history, T item)
{
    if (history.size() >= kHistoryLimit)
        history.erase(history.begin(), history.begin() + kHistoryLimit / 2);
    history.push_back(std::move(item));
}

void Fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

bool IsDanglingLink(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

} // namespace

struct VirtualBoard::Impl {
    Impl(const BoardOptions& o, std::shared_ptr<BoardClock> c)
        : options(o), clock(std::move(c)), realClock(o.clock == nullptr), model(*clock, o), faults(o.faults)
    {
    }
    ~Impl() { Shutdown(); }

    bool Begin(std::string* error);
    void Shutdown();
    void Run();
    void Wake();
    void TakeBytes(const uint8_t* data, size_t n, nanoseconds now);
    void TakeMessage(const uint8_t* message, size_t length, nanoseconds arrived);
    std::string SpoilList(std::vector<uint8_t>& message);
    void Log(nanoseconds at, const std::string& what) const;
    void Queue(const std::vector<uint8_t>& message, FrameKind kind, nanoseconds notBefore, bool corrupt);
    void QueueNotice(nanoseconds now);
    bool WriteDue(nanoseconds now, nanoseconds* nextDue, bool* blocked);
    void Finished(const OutFrame& frame); // under the mutex

    BoardOptions options;
    std::shared_ptr<BoardClock> clock;
    bool realClock;
    int fd = -1;
    int slaveFd = -1;
    int wakeFd = -1;
    unsigned com = 0;
    std::string device;
    std::string alias;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    BoardModel model;
    BoardFaults faults;
    BoardStats stats;
    uint64_t faultRequests = 0; // counted since the faults were last set
    uint64_t faultAnswers = 0;
    uint64_t faultLists = 0;
    uint64_t faultWrites = 0;
    nanoseconds startedAt{};
    bool faultsReset = true;
    uint64_t droppedBase = 0;

    std::thread thread;
    std::atomic<bool> running{false};
    bool stopped = false;

    BoardFrameReceiver receiver; // fed by the board thread under the mutex

    // Owned by the board thread alone.
    std::deque<OutFrame> out;
    nanoseconds rxLineFree{};
    nanoseconds txLineFree{};
    nanoseconds nextNotice{};
    uint8_t noticeSequence = 0;
    uint32_t noticeCount = 0;
    uint32_t noiseState = 0x2545F491;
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
    startedAt = clock->Now();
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
    if (!alias.empty()) {
        char target[4096];
        const ssize_t n = readlink(alias.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<size_t>(n)) == device)
            unlink(alias.c_str());
    }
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
        nanoseconds next = nanoseconds::max();
        {
            std::lock_guard lock(mutex);
            if (faults.noticeIntervalMs == 0) {
                faultsReset = false;
            } else {
                const nanoseconds interval = std::chrono::milliseconds(faults.noticeIntervalMs);
                if (faultsReset) {
                    nextNotice = now + interval;
                    faultsReset = false;
                }
                if (now >= nextNotice) {
                    QueueNotice(now);
                    nextNotice = now - nextNotice >= interval ? now + interval : nextNotice + interval;
                }
                next = nextNotice;
            }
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
            if (n > 0)
                TakeBytes(buffer.data(), static_cast<size_t>(n), clock->Now());
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                backoff = true; // the other end hung up: wait instead of spinning on it
        }
    }
}

void VirtualBoard::Impl::TakeBytes(const uint8_t* data, size_t n, nanoseconds now)
{
    std::lock_guard lock(mutex);
    const bool pace = faults.pace;
    for (size_t i = 0; i < n; ++i) {
        nanoseconds arrived = now;
        if (pace) {
            rxLineFree = std::max(rxLineFree, now) + kByteTime;
            arrived = rxLineFree;
        }
        ++stats.bytesReceived;
        if (!receiver.Feed(data[i]))
            continue;
        if (!BoardBodyCrcGood(receiver.Body(), receiver.BodyLength())) {
            ++stats.framesBadCrc;
            Log(arrived, "bad-crc len=" + std::to_string(receiver.BodyLength()));
            continue;
        }
        TakeMessage(receiver.Body(), receiver.BodyLength() - 2, arrived);
    }
    stats.framesDropped = receiver.FramesDropped() - droppedBase;
    changed.notify_all();
}

void VirtualBoard::Impl::Log(nanoseconds at, const std::string& what) const
{
    if (!options.log)
        return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - startedAt).count();
    options.log("t=" + std::to_string(ms) + " " + what);
}

namespace {

bool Every(unsigned n, uint64_t count) { return n != 0 && count % n == 0; }

std::string Hex(unsigned value, int digits)
{
    char text[12];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

} // namespace

// The list-answer faults, on an answer built whole; returns the words the log gives them.
std::string VirtualBoard::Impl::SpoilList(std::vector<uint8_t>& m)
{
    std::string words;
    ++faultLists;
    if (Every(faults.unknownIdEveryNth, faultLists) && m[3] < 255) {
        uint8_t id[4];
        PutLittleEndian(VarId(kBoardUnknownVar), 4, id);
        m.insert(m.begin() + 4, id, id + 4);
        ++m[3];
        words += " unknown-id";
    }
    const size_t count = m[3];
    if (Every(faults.shortListEveryNth, faultLists) && count > 0) {
        m.resize(4 + 4 * (count - 1));
        words += " short-list";
    } else if (Every(faults.cutValueEveryNth, faultLists) && m.size() > 4 + 4 * count) {
        m.pop_back();
        words += " cut-value";
    }
    return words;
}

void VirtualBoard::Impl::TakeMessage(const uint8_t* message, size_t length, nanoseconds arrived)
{
    ++stats.requestsReceived;
    std::string line = "len=" + std::to_string(length);
    if (length >= 2) {
        Remember(stats.sequences, message[1]);
        line = "seq=" + std::to_string(message[1]) + (length >= 3 ? " type=" + Hex(message[2], 2) : "") + " " + line;
    }
    if (length < 3) {
        Log(arrived, line + " ignored");
        return;
    }
    BoardReply reply;
    ++faultRequests;
    const bool shortError = Every(faults.shortErrorEveryNth, faultRequests);
    if (shortError || Every(faults.errorEveryNth, faultRequests)) {
        reply.answered = true;
        reply.error = true;
        BoardErrorMessage(message[1], message[2], faults.errorCode, reply.message);
    } else {
        reply = BoardAnswer(model, message, length);
    }
    if (!reply.answered) {
        Log(arrived, line + " ignored");
        return;
    }
    line += reply.error ? " error=" + Hex(LittleEndian(reply.message.data() + 3, 2), 4) : " answer";
    if (shortError) {
        reply.message.resize(4);
        line += " short-error";
    } else if (!reply.error && message[2] == kBoardMsgVarList) {
        line += SpoilList(reply.message);
    } else if (!reply.error && message[2] == kBoardMsgVarWrite && Every(faults.shortWriteEveryNth, ++faultWrites)) {
        reply.message.resize(4);
        line += " short-write";
    }
    if (reply.write)
        Remember(stats.writes, std::move(*reply.write));
    ++faultAnswers;
    const bool drop = (faults.dropAllAfter >= 0 && faultAnswers > static_cast<uint64_t>(faults.dropAllAfter)) ||
                      Every(faults.dropEveryNth, faultAnswers);
    if (drop) {
        ++stats.answersDropped;
        Log(arrived, line + " dropped");
        return;
    }
    const bool corrupt = Every(faults.corruptCrcEveryNth, faultAnswers);
    if (corrupt) {
        ++stats.crcsCorrupted;
        line += " bad-crc-sent";
    }
    Log(arrived, line);
    Queue(reply.message, reply.error ? FrameKind::kError : FrameKind::kAnswer,
          arrived + std::chrono::milliseconds(faults.delayMs), corrupt);
}

void VirtualBoard::Impl::Queue(const std::vector<uint8_t>& message, FrameKind kind, nanoseconds notBefore,
                               bool corrupt)
{
    OutFrame frame{.bytes = {}, .offset = 0, .notBefore = notBefore, .kind = kind};
    for (unsigned i = 0; i < faults.noiseBytes; ++i) {
        noiseState = noiseState * 1103515245u + 12345u;
        const uint8_t b = static_cast<uint8_t>(noiseState >> 16);
        frame.bytes.push_back(b == kDle ? 0x55 : b);
    }
    AppendBoardFrame(frame.bytes, message.data(), message.size(), corrupt);
    out.push_back(std::move(frame));
}

void VirtualBoard::Impl::QueueNotice(nanoseconds now)
{
    if (out.size() >= kNoticeQueueLimit)
        return;
    std::vector<uint8_t> message;
    if (noticeCount % 2 == 0)
        BoardValueNotice(model, noticeSequence, VarId(IO_ANALOG_IN, 8 + (noticeCount / 2) % 16), message);
    else
        BoardByteNotice(noticeSequence, static_cast<uint8_t>(noticeCount / 2), message);
    ++noticeCount;
    ++noticeSequence;
    Queue(message, FrameKind::kNotice, now, false);
}

void VirtualBoard::Impl::Finished(const OutFrame& frame)
{
    switch (frame.kind) {
    case FrameKind::kError:
        ++stats.errorAnswers;
        [[fallthrough]];
    case FrameKind::kAnswer:
        ++stats.answersSent;
        break;
    case FrameKind::kNotice:
        ++stats.noticesSent;
        break;
    }
    changed.notify_all();
}

// Writes what is due; true when the line failed and the caller should back off.
bool VirtualBoard::Impl::WriteDue(nanoseconds now, nanoseconds* nextDue, bool* blocked)
{
    bool pace;
    {
        std::lock_guard lock(mutex);
        pace = faults.pace;
    }
    while (!out.empty()) {
        OutFrame& head = out.front();
        size_t allowed = head.bytes.size() - head.offset;
        nanoseconds base = head.notBefore;
        if (pace) {
            // A byte counts as sent once its ten bit times on the line have passed.
            base = std::max(txLineFree, head.notBefore);
            const int64_t due = now < base ? 0 : (now - base) / kByteTime;
            if (due == 0) {
                *nextDue = base + kByteTime;
                return false;
            }
            allowed = std::min<size_t>(allowed, static_cast<size_t>(due));
        } else if (now < head.notBefore) {
            *nextDue = head.notBefore;
            return false;
        }
        // The counts change under the same lock as the write, so whoever has seen the bytes sees them counted.
        std::unique_lock lock(mutex);
        const ssize_t n = write(fd, head.bytes.data() + head.offset, allowed);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                *blocked = true;
                return false;
            }
            return true;
        }
        head.offset += static_cast<size_t>(n);
        if (pace)
            txLineFree = base + kByteTime * n;
        stats.bytesSent += static_cast<uint64_t>(n);
        if (head.offset == head.bytes.size()) {
            Finished(head);
            out.pop_front();
        } else if (static_cast<size_t>(n) < allowed) {
            *blocked = true;
            return false;
        }
    }
    return false;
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
    for (unsigned n = first; n <= last && impl->alias.empty(); ++n) {
        const std::string path = dir + "/COM" + std::to_string(n);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (symlink(impl->device.c_str(), path.c_str()) == 0) {
                impl->alias = path;
                impl->com = n;
                break;
            }
            // A link left by a board that died leads nowhere; take its number over.
            if (errno != EEXIST || !IsDanglingLink(path) || unlink(path.c_str()) != 0)
                break;
        }
    }
    if (impl->alias.empty()) {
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

unsigned VirtualBoard::ComNumber() const { return m_impl->com; }
std::string VirtualBoard::DevicePath() const { return m_impl->device; }
std::string VirtualBoard::AliasPath() const { return m_impl->alias; }

void VirtualBoard::SetFaults(const BoardFaults& faults)
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->faults = faults;
        m_impl->faultRequests = 0;
        m_impl->faultAnswers = 0;
        m_impl->faultLists = 0;
        m_impl->faultWrites = 0;
        m_impl->faultsReset = true;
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
    return m_impl->stats;
}

void VirtualBoard::ResetStats()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->stats = BoardStats{};
    m_impl->droppedBase = m_impl->receiver.FramesDropped();
}

bool VirtualBoard::WaitFor(const std::function<bool(const BoardStats&)>& pred, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [&] { return pred(m_impl->stats); });
}

void VirtualBoard::Stop()
{
    if (m_impl)
        m_impl->Shutdown();
}

/*
 * Opens a serial device by path or COM number and carries out its waits, reads and writes without
 * blocking in read or write. Opening checks the kind of node, takes an exclusive lock, sets raw
 * mode and only then builds the device object, which owns the descriptor from there on. Each
 * device also has an eventfd that Wake signals; the waits poll it beside the line, so another
 * thread can end them. A wake is final for that device, because nothing here reads the eventfd
 * back to zero.
 */
#include "platform/posix/serial_descriptor.h"

#include "platform/native.h"
#include "platform/posix/port_paths.h"
#include "platform/serial_device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

SerialFailure FailureFromOpenErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case ELOOP:
        return SerialFailure::NoDevice;
    case EACCES:
    case EPERM:
        return SerialFailure::PermissionDenied;
    case EBUSY:
        return SerialFailure::Busy;
    case EISDIR:
        return SerialFailure::NotSerial;
    default:
        return SerialFailure::Other;
    }
}

// Closes fd if there is one and fills in whichever of why and detail is given. The close may
// change errno, so callers save it first and pass it as err.
bool Fail(int fd, SerialFailure failure, const std::string& path, int err, SerialFailure* why, std::string* detail)
{
    if (fd >= 0)
        close(fd);
    if (why)
        *why = failure;
    if (detail) {
        *detail = path + ": " + SerialFailureText(failure);
        if (failure == SerialFailure::Other && err != 0)
            *detail += std::string(" (") + std::strerror(err) + ")";
    }
    return false;
}

bool Configure(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    // Raw: otherwise the tty turns ETX into a signal, CR into LF and swallows XON/XOFF.
    cfmakeraw(&tio);
    // Clears the size, parity, second stop bit and hardware flow control first, since CS8 can only
    // be set cleanly once the CSIZE bits are gone. CLOCAL then makes the line ignore carrier, and
    // CREAD turns the receiver on.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at zero a read does not wait for bytes and may return 0 when none are queued. Read
    // takes 0 for a lost line, so it belongs after a WaitReadable that returned Ready.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, B115200) != 0 || cfsetospeed(&tio, B115200) != 0)
        return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace


namespace {

class PosixDevice final : public SerialDevice {
public:
    // Takes over both descriptors; the destructor closes them, and closing the line also gives up
    // its flock.
    PosixDevice(int fd, int wakeFd) : m_fd(fd), m_wakeFd(wakeFd) {}
    ~PosixDevice() override
    {
        close(m_fd);
        close(m_wakeFd);
    }
    int Descriptor() const { return m_fd; }

    void Wake() override
    {
        const uint64_t one = 1;
        ssize_t ignored = write(m_wakeFd, &one, sizeof one);
        (void)ignored;
    }

    SerialWait WaitReadable(int timeoutMs) override
    {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int n = poll(fds, 2, timeoutMs);
        // An interrupted or failed poll counts as a timeout too, so Timeout can come before
        // timeoutMs has passed.
        if (n <= 0)
            return SerialWait::Timeout;
        // Tested before the line, so a wake wins even while data keeps arriving.
        if (fds[1].revents)
            return SerialWait::Woken;
        if (fds[0].revents & POLLIN)
            return SerialWait::Ready; // data first: a hung-up line may still hold unread bytes
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return SerialWait::HangUp;
        return SerialWait::Timeout;
    }

    // Returns the number of bytes read, 0 when the caller should simply wait again, or -1 when the
    // line is gone.
    long Read(uint8_t* buffer, size_t size) override
    {
        const ssize_t n = read(m_fd, buffer, size);
        if (n > 0)
            return static_cast<long>(n);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        // End of file after poll said readable, EIO and the like: the line is gone.
        return -1;
    }

    // Writes until everything is taken. The descriptor does not block, so a write may be partial:
    // of 10 bytes the device may take 6, and the next pass offers the other 4. After false, part
    // of the data may already be out. The syscalls count includes writes that failed.
    bool WriteAll(const uint8_t* data, size_t size, uint64_t* syscalls, int stallMs) override
    {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(m_fd, data + done, size - done);
            if (syscalls)
                ++*syscalls;
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return false;
            // Reached only when the device took nothing, so a wake is noticed here and not between
            // writes that make progress.
            pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
            // The limit starts afresh at each wait: stallMs bounds one standstill, not the whole
            // transfer. A negative value waits without limit.
            const int ready = poll(fds, 2, stallMs < 0 ? -1 : stallMs);
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready == 0)
                return false; // the device takes nothing: a stuck line, not a slow one
            if (fds[1].revents)
                return false;
            // If the line also reports room, the loop goes on and lets the next write show whether
            // it still works.
            if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLOUT))
                return false;
        }
        return true;
    }

    // Waits on the eventfd alone, so line data does not cut the pause short. True means the device
    // was woken; a full pause gives false.
    bool Pause(int ms) override
    {
        pollfd fd{m_wakeFd, POLLIN, 0};
        return poll(&fd, 1, ms) > 0;
    }

private:
    int m_fd;
    int m_wakeFd; // eventfd; once signalled it stays readable, so every later wait ends at once
};

SerialDevice* OpenDevice(const std::string& path, SerialFailure* why, std::string* detail)
{
    // O_NOCTTY keeps the line from becoming the process's controlling terminal. O_NONBLOCK keeps
    // the open from waiting for carrier, and the EAGAIN handling in Read and WriteAll relies on
    // it.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        Fail(-1, FailureFromOpenErrno(err), path, err, why, detail);
        return nullptr;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        Fail(fd, SerialFailure::NotSerial, path, 0, why, detail);
        return nullptr;
    }
    // flock, not TIOCEXCL: on a pseudo-terminal TIOCEXCL outlives the close.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        Fail(fd, err == EWOULDBLOCK ? SerialFailure::Busy : SerialFailure::Other, path, err, why, detail);
        return nullptr;
    }
    // A character device need not be a terminal: /dev/null passes the check above and is turned
    // away here.
    if (!isatty(fd)) {
        Fail(fd, SerialFailure::NotSerial, path, 0, why, detail);
        return nullptr;
    }
    if (!Configure(fd)) {
        const int err = errno;
        Fail(fd, SerialFailure::Other, path, err, why, detail);
        return nullptr;
    }
    // Pseudo-terminals have no modem lines, so a failure here means nothing.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIC, &lines);
    // Drops what was queued in both directions before now, so the first read does not return bytes
    // from before this open.
    tcflush(fd, TCIOFLUSH);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int err = errno;
        Fail(fd, SerialFailure::Other, path, err, why, detail);
        return nullptr;
    }
    if (why)
        *why = SerialFailure::None;
    if (detail)
        detail->clear();
    // The caller owns the object, and deleting it closes both descriptors.
    return new PosixDevice(fd, wake);
}

} // namespace

const char* const kNativePermissionDenied = "permission denied (is the user in the dialout group?)";

bool SerialPortOpen(SerialPort* port, const std::string& path, SerialFailure* why, std::string* detail)
{
    port->device = OpenDevice(path, why, detail);
    return port->device != nullptr;
}

SerialDevice* NativeComPortOpen(unsigned number, SerialFailure* why, std::string* detail)
{
    const PortPaths& paths = ActivePortPaths();
    std::string device;
    // The look-up comes before any open, so a stale alias is refused without touching the terminal
    // it points to.
    const ComPortLookup found = LookUpComPort(number, paths, &device);
    if (found != ComPortLookup::Device) {
        *why = SerialFailure::NoDevice;
        *detail = found == ComPortLookup::StaleAlias ? StaleAliasText(number)
                                                     : "COM" + std::to_string(number) + ": no device has this port number";
        return nullptr;
    }
    SerialDevice* opened = OpenDevice(device, why, detail);
    if (!opened)
        return nullptr;
    // The owner may have ended between the look-up and the open, and its pseudo-terminal gone to
    // another board; an owner still running now held that terminal all along.
    std::string again;
    if (LookUpComPort(number, paths, &again) != ComPortLookup::Device || again != device) {
        delete opened;
        *why = SerialFailure::NoDevice;
        *detail = StaleAliasText(number);
        return nullptr;
    }
    return opened;
}

int SerialPortDescriptor(const SerialPort& port)
{
    // The cast gives null both for a port without a device and for a device of another class, and
    // either becomes -1.
    const auto* device = dynamic_cast<const PosixDevice*>(port.device);
    return device ? device->Descriptor() : -1;
}

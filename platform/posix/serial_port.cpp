#include "platform/serial_port.h"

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
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, B115200) != 0 || cfsetospeed(&tio, B115200) != 0)
        return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

const char* SerialFailureText(SerialFailure why)
{
    switch (why) {
    case SerialFailure::None:
        return "";
    case SerialFailure::NoDevice:
        return "no such device";
    case SerialFailure::PermissionDenied:
        return "permission denied (is the user in the dialout group?)";
    case SerialFailure::Busy:
        return "busy (another program holds the port)";
    case SerialFailure::NotSerial:
        return "not a serial device";
    case SerialFailure::Other:
        return "cannot be opened";
    }
    return "cannot be opened";
}

bool SerialPortOpen(SerialPort* port, const std::string& path, SerialFailure* why, std::string* detail)
{
    port->fd = -1;
    port->wakeFd = -1;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return Fail(-1, FailureFromOpenErrno(err), path, err, why, detail);
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return Fail(fd, SerialFailure::NotSerial, path, 0, why, detail);
    // flock, not TIOCEXCL: on a pseudo-terminal TIOCEXCL outlives the close.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        return Fail(fd, err == EWOULDBLOCK ? SerialFailure::Busy : SerialFailure::Other, path, err, why, detail);
    }
    if (!isatty(fd))
        return Fail(fd, SerialFailure::NotSerial, path, 0, why, detail);
    if (!Configure(fd)) {
        const int err = errno;
        return Fail(fd, SerialFailure::Other, path, err, why, detail);
    }
    // Pseudo-terminals have no modem lines, so a failure here means nothing.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIC, &lines);
    tcflush(fd, TCIOFLUSH);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int err = errno;
        return Fail(fd, SerialFailure::Other, path, err, why, detail);
    }
    port->fd = fd;
    port->wakeFd = wake;
    if (why)
        *why = SerialFailure::None;
    if (detail)
        detail->clear();
    return true;
}

void SerialPortClose(SerialPort* port)
{
    if (port->fd >= 0)
        close(port->fd);
    if (port->wakeFd >= 0)
        close(port->wakeFd);
    port->fd = -1;
    port->wakeFd = -1;
}

void SerialPortWake(SerialPort* port)
{
    if (port->wakeFd < 0)
        return;
    const uint64_t one = 1;
    ssize_t ignored = write(port->wakeFd, &one, sizeof one);
    (void)ignored;
}

SerialWait SerialPortWaitReadable(SerialPort* port, int timeoutMs)
{
    pollfd fds[2] = {{port->fd, POLLIN, 0}, {port->wakeFd, POLLIN, 0}};
    const int n = poll(fds, 2, timeoutMs);
    if (n <= 0)
        return SerialWait::Timeout;
    if (fds[1].revents)
        return SerialWait::Woken;
    if (fds[0].revents & POLLIN)
        return SerialWait::Ready; // data first: a hung-up line may still hold unread bytes
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
        return SerialWait::HangUp;
    return SerialWait::Timeout;
}

long SerialPortRead(SerialPort* port, uint8_t* buffer, size_t size)
{
    const ssize_t n = read(port->fd, buffer, size);
    if (n > 0)
        return static_cast<long>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    // End of file after poll said readable, EIO and the like: the line is gone.
    return -1;
}

bool SerialPortWriteAll(SerialPort* port, const uint8_t* data, size_t size, uint64_t* syscalls, int stallMs)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(port->fd, data + done, size - done);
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
        pollfd fds[2] = {{port->fd, POLLOUT, 0}, {port->wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, stallMs < 0 ? -1 : stallMs);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready == 0)
            return false; // the device takes nothing: a stuck line, not a slow one
        if (fds[1].revents)
            return false;
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLOUT))
            return false;
    }
    return true;
}

bool SerialPortPause(SerialPort* port, int ms)
{
    pollfd fd{port->wakeFd, POLLIN, 0};
    return poll(&fd, 1, ms) > 0;
}

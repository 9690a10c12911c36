#include "platform/native.h"
#include "platform/serial_device.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace {

// A read asks only for what ClearCommError says is queued, so it ends at once; this bounds it
// all the same, should a system hold it back.
constexpr DWORD kQueuedReadLimitMs = 1000;

std::string SystemMessage(DWORD error)
{
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n && text ? std::string(text, n) : "error " + std::to_string(error);
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

SerialFailure FailureFromOpenError(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
        return SerialFailure::NoDevice;
    // A COM port that another program holds answers a second open with access denied.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return SerialFailure::Busy;
    default:
        return SerialFailure::Other;
    }
}

void Fail(const std::string& name, SerialFailure failure, DWORD error, SerialFailure* why, std::string* detail)
{
    if (why)
        *why = failure;
    if (detail) {
        *detail = name + ": " + SerialFailureText(failure);
        if (failure == SerialFailure::Other && error != 0)
            *detail += " (" + SystemMessage(error) + ")";
    }
}

// 115200 8N1, no flow control, DTR and RTS held low; every other field as the driver had it.
bool Configure(HANDLE handle)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb))
        return false;
    dcb.BaudRate = CBR_115200;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(handle, &dcb))
        return false;
    // Reads return at once with what is queued (they only ever ask for that much); writes have
    // no time limit of the driver's: WriteAll bounds a stalled one itself.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    return SetCommTimeouts(handle, &timeouts) && SetupComm(handle, 16384, 16384) && SetCommMask(handle, EV_RXCHAR);
}

class ComDevice final : public SerialDevice {
public:
    ComDevice(HANDLE handle, HANDLE wake, HANDLE waitEvent, HANDLE readEvent, HANDLE writeEvent)
        : m_handle(handle), m_wake(wake), m_waitEvent(waitEvent), m_readEvent(readEvent), m_writeEvent(writeEvent)
    {
    }

    ~ComDevice() override
    {
        // The system writes into the pending wait's record until it has ended.
        if (m_waitPending) {
            CancelIoEx(m_handle, &m_wait);
            DWORD ignored = 0;
            GetOverlappedResult(m_handle, &m_wait, &ignored, TRUE);
        }
        CloseHandle(m_handle);
        for (HANDLE event : {m_wake, m_waitEvent, m_readEvent, m_writeEvent})
            CloseHandle(event);
    }

    void Wake() override { SetEvent(m_wake); }

    // EV_RXCHAR, then the count queued: the wait ends when bytes arrive, and the read that
    // follows asks for exactly those bytes. A wait that ends without bytes (Wine ends them so
    // on pseudo-terminals) is a time-out to the caller, who waits again.
    SerialWait WaitReadable(int timeoutMs) override
    {
        DWORD queued = 0;
        if (!Queued(&queued))
            return SerialWait::HangUp;
        if (queued > 0)
            return SerialWait::Ready;
        if (!m_waitPending) {
            ResetEvent(m_waitEvent);
            m_wait = OVERLAPPED{};
            m_wait.hEvent = m_waitEvent;
            m_mask = 0;
            if (WaitCommEvent(m_handle, &m_mask, &m_wait))
                return AfterWait(true);
            if (GetLastError() != ERROR_IO_PENDING)
                return AfterWait(false);
            m_waitPending = true;
        }
        const HANDLE handles[2] = {m_wake, m_waitEvent};
        switch (WaitForMultipleObjects(2, handles, FALSE, timeoutMs < 0 ? INFINITE : DWORD(timeoutMs))) {
        case WAIT_OBJECT_0: return SerialWait::Woken;
        case WAIT_TIMEOUT: return SerialWait::Timeout;
        case WAIT_OBJECT_0 + 1: {
            m_waitPending = false;
            DWORD ignored = 0;
            const bool ok = GetOverlappedResult(m_handle, &m_wait, &ignored, FALSE);
            if (!ok && GetLastError() == ERROR_OPERATION_ABORTED)
                return Queued(&queued) ? (queued > 0 ? SerialWait::Ready : SerialWait::Timeout) : SerialWait::HangUp;
            return AfterWait(ok);
        }
        default: return SerialWait::HangUp;
        }
    }

    long Read(uint8_t* buffer, size_t size) override
    {
        DWORD queued = 0;
        if (!Queued(&queued))
            return -1;
        if (queued == 0 || size == 0)
            return 0;
        const DWORD want = DWORD(std::min<size_t>(queued, size));
        ResetEvent(m_readEvent);
        OVERLAPPED read{};
        read.hEvent = m_readEvent;
        DWORD got = 0;
        if (ReadFile(m_handle, buffer, want, &got, &read))
            return long(got);
        if (GetLastError() != ERROR_IO_PENDING)
            return -1;
        const HANDLE handles[2] = {m_readEvent, m_wake};
        const DWORD waited = WaitForMultipleObjects(2, handles, FALSE, kQueuedReadLimitMs);
        if (waited != WAIT_OBJECT_0)
            CancelIoEx(m_handle, &read);
        const bool ok = GetOverlappedResult(m_handle, &read, &got, TRUE);
        if (got > 0)
            return long(got);
        return ok || waited != WAIT_OBJECT_0 ? 0 : -1;
    }

    bool WriteAll(const uint8_t* data, size_t size, uint64_t* syscalls, int stallMs) override
    {
        size_t done = 0;
        while (done < size) {
            if (WaitForSingleObject(m_wake, 0) == WAIT_OBJECT_0)
                return false;
            const DWORD chunk = DWORD(std::min<size_t>(size - done, 1u << 30));
            ResetEvent(m_writeEvent);
            OVERLAPPED write{};
            write.hEvent = m_writeEvent;
            DWORD wrote = 0;
            if (syscalls)
                ++*syscalls;
            if (!WriteFile(m_handle, data + done, chunk, &wrote, &write)) {
                if (GetLastError() != ERROR_IO_PENDING)
                    return false;
                const HANDLE handles[2] = {m_writeEvent, m_wake};
                const DWORD waited = WaitForMultipleObjects(2, handles, FALSE, stallMs < 0 ? INFINITE : DWORD(stallMs));
                if (waited != WAIT_OBJECT_0) {
                    // Woken, or the device took nothing for stallMs: a stuck line, not a slow one.
                    CancelIoEx(m_handle, &write);
                    GetOverlappedResult(m_handle, &write, &wrote, TRUE);
                    return false;
                }
                if (!GetOverlappedResult(m_handle, &write, &wrote, FALSE))
                    return false;
            }
            if (wrote == 0)
                return false;
            done += wrote;
        }
        return true;
    }

    bool Pause(int ms) override { return WaitForSingleObject(m_wake, ms < 0 ? INFINITE : DWORD(ms)) == WAIT_OBJECT_0; }

private:
    // False when the device is gone: ClearCommError fails on a port whose line hung up.
    bool Queued(DWORD* queued)
    {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(m_handle, &errors, &status))
            return false;
        *queued = status.cbInQue;
        return true;
    }

    // A wait that failed for another reason than its cancellation says the device is gone, or
    // soon will: the caller backs off instead of trying again at once.
    SerialWait AfterWait(bool ok)
    {
        DWORD queued = 0;
        if (!Queued(&queued))
            return SerialWait::HangUp;
        if (queued > 0)
            return SerialWait::Ready;
        return ok ? SerialWait::Timeout : SerialWait::HangUp;
    }

    HANDLE m_handle;
    HANDLE m_wake; // manual reset: once set, every later wait ends at once
    HANDLE m_waitEvent;
    HANDLE m_readEvent;
    HANDLE m_writeEvent;
    OVERLAPPED m_wait{};
    DWORD m_mask = 0;
    bool m_waitPending = false;
};

SerialDevice* OpenDevice(const std::string& path, const std::string& name, SerialFailure* why, std::string* detail)
{
    const std::wstring wide(path.begin(), path.end());
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        Fail(name, FailureFromOpenError(error), error, why, detail);
        return nullptr;
    }
    if (GetFileType(handle) != FILE_TYPE_CHAR) {
        CloseHandle(handle);
        Fail(name, SerialFailure::NotSerial, 0, why, detail);
        return nullptr;
    }
    DCB probe{};
    probe.DCBlength = sizeof probe;
    if (!GetCommState(handle, &probe)) {
        CloseHandle(handle);
        Fail(name, SerialFailure::NotSerial, 0, why, detail);
        return nullptr;
    }
    HANDLE events[4] = {};
    bool made = true;
    for (HANDLE& event : events)
        made = made && (event = CreateEventW(nullptr, TRUE, FALSE, nullptr)) != nullptr;
    if (!made || !Configure(handle)) {
        const DWORD error = GetLastError();
        for (HANDLE event : events)
            if (event)
                CloseHandle(event);
        CloseHandle(handle);
        Fail(name, SerialFailure::Other, error, why, detail);
        return nullptr;
    }
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    if (why)
        *why = SerialFailure::None;
    if (detail)
        detail->clear();
    return new ComDevice(handle, events[0], events[1], events[2], events[3]);
}

} // namespace


const char* const kNativePermissionDenied = "access denied";

bool SerialPortOpen(SerialPort* port, const std::string& path, SerialFailure* why, std::string* detail)
{
    port->device = OpenDevice(path, path, why, detail);
    return port->device != nullptr;
}

SerialDevice* NativeComPortOpen(unsigned number, SerialFailure* why, std::string* detail)
{
    const std::string name = "COM" + std::to_string(number);
    if (number < 1 || number > 255) {
        Fail(name, SerialFailure::NoDevice, 0, why, detail);
        return nullptr;
    }
    // The device namespace reaches every number, COM10 and above as well.
    return OpenDevice("\\\\.\\" + name, name, why, detail);
}

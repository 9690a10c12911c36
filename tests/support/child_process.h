#pragma once
// Programs of the project run as real child processes with their output on pipes: any program
// (Child, on POSIX and Windows), and on POSIX brisko-board on a pseudo-terminal with its alias
// in a given directory. A test program using BoardProcess defines BRISKO_BOARD_PATH.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace testsupport {

using Clock = std::chrono::steady_clock;
// Generous: many test programs share a loaded 2-core machine, maybe under a sanitizer.
constexpr std::chrono::seconds kRunDeadline{60};

struct RunResult {
    int exitCode = -1; // -1 when ended by a signal
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

#ifdef _WIN32

// A program started with CreateProcess, standard input the NUL device; a thread per pipe
// gathers its output. Extra environment entries ("NAME=value") come after the test's own.
class Child {
public:
    Child(const std::string& path, const std::vector<std::string>& args,
          const std::vector<std::string>& extraEnv = {})
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
        if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0))
            return;
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
        const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nul;
        startup.hStdOutput = outWrite;
        startup.hStdError = errWrite;
        std::wstring command = Quoted(path);
        for (const std::string& a : args)
            command += L" " + Quoted(a);
        std::wstring environment;
        if (wchar_t* own = GetEnvironmentStringsW()) {
            for (const wchar_t* e = own; *e; e += wcslen(e) + 1)
                environment.append(e).push_back(L'\0');
            FreeEnvironmentStringsW(own);
        }
        for (const std::string& e : extraEnv)
            environment.append(Wide(e)).push_back(L'\0');
        environment.push_back(L'\0');
        PROCESS_INFORMATION process{};
        m_start = Clock::now();
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                           environment.data(), nullptr, &startup, &process)) {
            CloseHandle(process.hThread);
            m_process = process.hProcess;
        }
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        if (nul != INVALID_HANDLE_VALUE)
            CloseHandle(nul);
        m_readers[0] = std::thread([this, outRead] { Gather(outRead, m_out); });
        m_readers[1] = std::thread([this, errRead] { Gather(errRead, m_err); });
    }

    ~Child()
    {
        if (m_process && !m_reaped)
            TerminateProcess(m_process, 1);
        for (std::thread& t : m_readers)
            if (t.joinable())
                t.join();
        if (m_process)
            CloseHandle(m_process);
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_process != nullptr; }
    std::string Out() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_out;
    }
    std::string Err() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_err;
    }

    // Waits until `done` holds for what stdout has so far, both pipes close, or the deadline.
    template <class Pred>
    bool ReadUntil(Pred done, std::chrono::milliseconds limit = kRunDeadline)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return done(m_out) || m_closed == 2; });
        return done(m_out);
    }

    // Collects all output and the exit status; a child still running at the deadline is ended.
    RunResult Finish(std::chrono::milliseconds limit = kRunDeadline)
    {
        RunResult r;
        if (!m_process)
            return r;
        ReadUntil([](const std::string&) { return false; }, limit);
        if (WaitForSingleObject(m_process, 5000) != WAIT_OBJECT_0) {
            r.timedOut = true;
            TerminateProcess(m_process, 1);
            WaitForSingleObject(m_process, INFINITE);
        }
        m_reaped = true;
        for (std::thread& t : m_readers)
            if (t.joinable())
                t.join();
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        r.exitCode = int(code);
        r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start);
        r.out = Out();
        r.err = Err();
        return r;
    }

private:
    static std::wstring Wide(const std::string& text)
    {
        const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
        std::wstring out(size_t(n > 0 ? n : 0), L'\0');
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
        return out;
    }

    // One argument as the C runtime splits a command line: in quotes, with the backslashes
    // before a quote doubled.
    static std::wstring Quoted(const std::string& arg)
    {
        const std::wstring wide = Wide(arg);
        std::wstring out = L"\"";
        size_t backslashes = 0;
        for (wchar_t c : wide) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
            out.push_back(c);
        }
        out.append(backslashes * 2, L'\\');
        out.push_back(L'"');
        return out;
    }

    void Gather(HANDLE pipe, std::string& into)
    {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            std::lock_guard<std::mutex> hold(m_mutex);
            into.append(buffer, n);
            m_changed.notify_all();
        }
        CloseHandle(pipe);
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_closed;
        m_changed.notify_all();
    }

    HANDLE m_process = nullptr;
    bool m_reaped = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_closed = 0;
    std::string m_out, m_err;
    std::thread m_readers[2];
    Clock::time_point m_start;
};

#else

class Child {
public:
    Child(const std::string& path, const std::vector<std::string>& args,
          const std::vector<std::string>& extraEnv = {})
    {
        int outPipe[2], errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        std::vector<std::string> all{path};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e)
            envStrings.emplace_back(*e);
        envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (std::string& e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        m_start = Clock::now();
        if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(errPipe[1]);
        m_fds[0] = outPipe[0];
        m_fds[1] = errPipe[0];
    }

    ~Child()
    {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : m_fds)
            if (fd >= 0)
                close(fd);
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }

    // Reads output until `done` holds for what stdout (or stderr) has so far, both pipes close,
    // or the deadline passes.
    template <class Pred>
    bool ReadUntil(Pred done, std::chrono::milliseconds limit = kRunDeadline, bool onErr = false)
    {
        const auto end = Clock::now() + limit;
        while (!done(onErr ? m_err : m_out)) {
            if (m_fds[0] < 0 && m_fds[1] < 0)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd fds[2] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}};
            if (poll(fds, 2, static_cast<int>(left)) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0)
                    continue;
                char buffer[4096];
                const ssize_t n = read(m_fds[i], buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? m_out : m_err).append(buffer, static_cast<size_t>(n));
                } else {
                    close(m_fds[i]);
                    m_fds[i] = -1;
                }
            }
        }
        return true;
    }

    // The reading end of the child's standard output goes away, as when `| head -1` ends.
    void CloseOut()
    {
        if (m_fds[0] >= 0)
            close(m_fds[0]);
        m_fds[0] = -1;
    }

    void Signal(int signal)
    {
        if (m_pid > 0 && !m_reaped)
            kill(m_pid, signal);
    }

    // Collects all output and the exit status; a child still running at the deadline is killed.
    RunResult Finish(std::chrono::milliseconds limit = kRunDeadline)
    {
        RunResult r;
        if (m_pid <= 0)
            return r;
        ReadUntil([](const std::string&) { return false; }, limit);
        int status = 0;
        const auto end = Clock::now() + std::chrono::seconds(5);
        pid_t done = 0;
        while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 && Clock::now() < end)
            poll(nullptr, 0, 5);
        if (done == 0) {
            r.timedOut = true;
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_reaped = true;
        r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start);
        if (WIFEXITED(status))
            r.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            r.signal = WTERMSIG(status);
        r.out = m_out;
        r.err = m_err;
        return r;
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_fds[2] = {-1, -1};
    std::string m_out, m_err;
    Clock::time_point m_start;
};

// brisko-board on a pseudo-terminal with its alias in the given directory.
class BoardProcess {
public:
    BoardProcess(const std::string& portDir, std::vector<std::string> options = {})
    {
        options.insert(options.begin(), {"--port-dir", portDir});
        m_child = std::make_unique<Child>(BRISKO_BOARD_PATH, options);
        m_child->ReadUntil([](const std::string& out) { return out.find('\n') != std::string::npos; });
        // "brisko-board: COM<n> on <device>"
        const std::string out = m_child->Out();
        const std::string prefix = "brisko-board: COM";
        const size_t on = out.find(" on ");
        const size_t end = out.find('\n');
        if (out.rfind(prefix, 0) == 0 && on != std::string::npos && end != std::string::npos && on < end) {
            const std::string number = out.substr(prefix.size(), on - prefix.size());
            if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos && number.size() < 4)
                m_com = static_cast<unsigned>(std::stoul(number));
            m_device = out.substr(on + 4, end - on - 4);
        }
    }
    ~BoardProcess()
    {
        m_child->Signal(SIGTERM);
        m_child->Finish();
    }

    // Ends the board at once, as a crash would: nothing of it is cleaned up.
    void Kill()
    {
        m_child->Signal(SIGKILL);
        m_child->Finish();
    }

    bool Ready() const { return m_com != 0; }
    unsigned Com() const { return m_com; }
    std::string Port() const { return "COM" + std::to_string(m_com); }
    const std::string& Device() const { return m_device; }
    std::string Diagnostics() const { return m_child->Out() + m_child->Err(); }
    // With --log: the lines the board has written to stderr until `done` held for them.
    template <class Pred>
    bool ReadLogUntil(Pred done)
    {
        return m_child->ReadUntil(done, kRunDeadline, true);
    }
    const std::string& Log() const { return m_child->Err(); }

private:
    std::unique_ptr<Child> m_child;
    unsigned m_com = 0;
    std::string m_device;
};

// Linux hands a freed pseudo-terminal number to the next terminal opened, unless a lower one is
// free. Calls start() (which opens one more terminal and keeps it) until `device` exists again,
// taken by one of those or by another program; true when it does.
template <class Start>
bool UntilDeviceExists(const std::string& device, Start start, int attempts = 32)
{
    for (int i = 0; i < attempts && access(device.c_str(), F_OK) != 0; ++i)
        if (!start())
            return false;
    return access(device.c_str(), F_OK) == 0;
}

#endif

} // namespace testsupport

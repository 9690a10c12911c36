/*
 * Forks and execs the board program, then polls the file system until its alias shows up as a
 * character device. The pid stored by Start is what the destructor signals and reaps.
 */
#include "bench/support/board_process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bench {

BoardProcess::~BoardProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

bool BoardProcess::Start(const std::string& program, const std::string& dir, unsigned com,
                         const std::vector<std::string>& options)
{
    const std::string comText = std::to_string(com);
    std::vector<std::string> words{program, "--port-dir", dir, "--com", comText};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> args;
    // args holds pointers into words, so words must not change from here until the exec.
    for (std::string& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);
    m_pid = fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        execv(args[0], args.data());
        execvp("brisko-board", args.data());
        _exit(127);
    }
    const std::string alias = dir + "/COM" + comText;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        struct stat st{};
        if (stat(alias.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            return true;
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            // The child has ended and is already reaped; clearing the pid keeps the destructor
            // from signalling a number the system may reuse.
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // On timeout m_pid stays set, so the destructor still ends the child.
    return false;
}

} // namespace bench

#pragma once
// The peer of the stack benchmarks: brisko-board in a process of its own, so that the
// benchmark's own CPU figures are the tool side alone, registered as a COM alias in a port
// directory private to the run (testsupport::TempDir).
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

class BoardProcess {
public:
    BoardProcess() = default;
    // Ends the board with SIGTERM and waits for it.
    ~BoardProcess();
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;
    // Starts `program` (or brisko-board from PATH when that cannot be run) as COM<com> in
    // `dir`, with `options` added; true once the alias is there, within 10 s.
    bool Start(const std::string& program, const std::string& dir, unsigned com,
               const std::vector<std::string>& options = {});
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

} // namespace bench

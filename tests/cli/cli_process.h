#pragma once
// Runs brisko-cli and brisko-board as real child processes with their output on pipes, and a
// private port directory for the board's COM alias.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace clitest {

using testsupport::BoardProcess;
using testsupport::Child;
using testsupport::Clock;
using testsupport::kRunDeadline;
using testsupport::RunResult;

inline RunResult RunCli(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {})
{
    Child child(BRISKO_CLI_PATH, args, extraEnv);
    return child.Finish();
}

// A private, safe (0700) port directory, removed with everything in it at the end.
class PortDir {
public:
    PortDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "brisko-cli-test-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~PortDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace clitest

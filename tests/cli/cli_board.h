#pragma once
// What the brisko-cli program tests share: brisko-board started for each test, the CLI run
// against it, and readers of the CLI's text output.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_process.h"
#include "tests/support/lines.h"

namespace clitest {

using testsupport::Lines;

inline bool Digits(const std::string& s)
{
    return !s.empty() && s.size() < 12 && s.find_first_not_of("0123456789") == std::string::npos;
}

// NAME=VALUE or NAME[index]=VALUE; false for anything else.
inline bool SplitValue(const std::string& line, std::string* name, uint64_t* value)
{
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0 || !Digits(line.substr(eq + 1)))
        return false;
    std::string n = line.substr(0, eq);
    if (const size_t open = n.find('['); open != std::string::npos)
        if (n.back() != ']' || !Digits(n.substr(open + 1, n.size() - open - 2)))
            return false;
    if (n.substr(0, n.find('[')).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos)
        return false;
    *name = n;
    *value = std::stoull(line.substr(eq + 1));
    return true;
}

// NAME or NAME[index] -> value, from the lines of a read.
inline std::map<std::string, uint64_t> Values(const std::string& text)
{
    std::map<std::string, uint64_t> values;
    for (const std::string& line : Lines(text)) {
        std::string name;
        uint64_t value = 0;
        if (SplitValue(line, &name, &value))
            values[name] = value;
        else
            values["unparsed: " + line] = 0;
    }
    return values;
}

inline std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words) {
        if (!text.empty())
            text += ' ';
        for (size_t i = 0; i < w.size() && i < 40; ++i)
            text += w[i] >= 0x20 && w[i] < 0x7F ? w[i] : '?';
        if (w.size() > 40)
            text += "...";
    }
    return text;
}

inline std::string Describe(const RunResult& r)
{
    return "exit " + std::to_string(r.exitCode) + " signal " + std::to_string(r.signal) +
           (r.timedOut ? " (timed out)" : "") + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

class CliBoardTest : public ::testing::Test {
protected:
    // Self-tests end quickly, so the suite does not wait out the board's default test time.
    void StartBoard(std::vector<std::string> options = {})
    {
        options.insert(options.begin(), {"--test-time", "300"});
        m_board = std::make_unique<BoardProcess>(m_dir.Path(), options);
        ASSERT_TRUE(m_board->Ready()) << m_board->Diagnostics();
    }

    RunResult Cli(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--port-dir", m_dir.Path()});
        return RunCli(args);
    }

    PortDir m_dir;
    std::unique_ptr<BoardProcess> m_board;
};

} // namespace clitest

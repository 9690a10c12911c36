#pragma once
// The command line of the brisko program: --port, --help and --version. Qt takes its own options
// (-platform, -style and the like) out of the arguments before the rest are read here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct BriskoOptions {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    std::optional<unsigned> port; // --port: the COM number to select at start-up
    std::string error;            // a usage error in one line, without the program name; empty when none
};

// The arguments without the program name. --help and --version win over every other argument,
// a wrong one included, so that they answer whatever else the line holds.
BriskoOptions ParseBriskoOptions(const std::vector<std::string>& args);

// A --port value: "COM7" or "7", the number 1-255; nothing else.
std::optional<unsigned> ParseStartPort(std::string_view text);

// What --help prints.
extern const char kBriskoHelp[];

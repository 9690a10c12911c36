#include "cli/cli_args.h"

#include <cctype>
#include <cstdio>

#include "board/catalogue.h"

const char kCliUsage[] =
    "Usage: brisko-cli [--port-dir DIR] COMMAND [ARGUMENTS] [OPTIONS]\n"
    "Talks to a Brisko I/O test board on a serial port, for scripts and production lines.\n"
    "\n"
    "Commands:\n"
    "  ports                          list the serial ports: COM<n>, device path and\n"
    "                                 description, separated by tabs, one port a line\n"
    "  read PORT [--cycles N] [--timeout S]\n"
    "                                 connect, read every variable once and then N more\n"
    "                                 complete rounds of the changing ones (default 1), print\n"
    "                                 each variable once as NAME[index]=VALUE or NAME=VALUE\n"
    "                                 in catalogue order, disconnect\n"
    "  watch PORT [--seconds S]       print every value as it arrives, prefixed with the\n"
    "                                 milliseconds since connecting, for S seconds or until\n"
    "                                 interrupted (Ctrl-C, SIGINT, SIGTERM)\n"
    "  write PORT NAME[index]=VALUE ... [--timeout S]\n"
    "                                 write the variables in the order given and wait until\n"
    "                                 the board has confirmed each; VALUE is decimal or 0x\n"
    "                                 hexadecimal; [index] may be left out for variables\n"
    "                                 without channels; a refused write ends the command\n"
    "                                 and nothing after it is sent\n"
    "  selftest PORT comm|twi N [--timeout S]\n"
    "                                 start a self-test and print its final state; comm N:\n"
    "                                 1 CAN 0, 2 CAN 1, 3-6 UART 0-3, 7 kvLink2; twi N: 1-4\n"
    "                                 for TWI device 0-3\n"
    "\n"
    "PORT is COM<n> or <n>, 1-255. Only the number is used: on Linux it names /dev/ttyS<n-1>\n"
    "(1-32), /dev/ttyUSB<n-33> (33-64), /dev/ttyACM<n-65> (65-96), or an alias COM<n> in\n"
    "the port directory, which takes precedence.\n"
    "\n"
    "Variables: IO_DIG_IN[0-5], IO_DIG_OUT[0-5] (writable), IO_ANALOG_IN[0-23],\n"
    "IO_ANALOG_OUT[0-7] (writable), RTC_TIME (writable), COMM_UART_COUNT, COMM_CAN_COUNT,\n"
    "COMM_TEST_STATE, COMM_TEST_SELECT (writable), XBUS_TEST (writable), XBUS_LINES,\n"
    "COMM_LINK_PRESENT, CALIBRATION, TWI_TEST_SELECT (writable), TWI_DEVICE_COUNT,\n"
    "TWI_TEST_STATE. Values are unsigned, of the variable's size (1, 2 or 4 bytes).\n"
    "\n"
    "Options:\n"
    "  --port-dir DIR   directory of COM aliases; default $BRISKO_PORT_DIR if set, else\n"
    "                   $XDG_RUNTIME_DIR/brisko/ports (or /tmp/brisko-<uid>/ports)\n"
    "  --cycles N       read: rounds of the changing variables after the first read (0-1000000)\n"
    "  --seconds S      watch: stop after S seconds (decimals allowed)\n"
    "  --timeout S      read, write: give up when S seconds pass without a new answer\n"
    "                   (default 10); selftest: fail when the test has not ended S seconds\n"
    "                   after connecting (default 30)\n"
    "  -h, --help       show this text\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  usage error (unknown command or variable, index out of range, value too large\n"
    "     for the variable, variable not writable)\n"
    "  2  the port could not be opened (\"Connection failure!\" and the reason)\n"
    "  3  the link failed (\"Communication failure\") or the board did not answer in time\n"
    "  4  the board answered with an error (its error code is printed)\n"
    "  5  a self-test did not end in OK, or did not end in time\n"
    "  128+signal  read, write or selftest interrupted by SIGINT or SIGTERM\n";

namespace {

bool AllDigits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Digits only, with an upper bound, so no sign, blank or overflow slips through.
std::optional<uint64_t> Decimal(std::string_view s, uint64_t max)
{
    if (!AllDigits(s))
        return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > max)
            return std::nullopt;
    }
    return v;
}

std::string Quoted(std::string_view s)
{
    std::string out = "'";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "'";
}

struct OptionSpec {
    std::string_view name;
    bool takesValue;
};

constexpr OptionSpec kOptions[] = {
    {"port-dir", true}, {"cycles", true}, {"seconds", true}, {"timeout", true}, {"help", false},
};

CliParseResult Bad(CliParseResult& r, std::string text)
{
    r.ok = false;
    r.error = std::move(text);
    return r;
}

} // namespace

std::optional<unsigned> CliParsePort(std::string_view text)
{
    if (text.size() > 3 && (text[0] == 'C' || text[0] == 'c') && (text[1] == 'O' || text[1] == 'o') &&
        (text[2] == 'M' || text[2] == 'm'))
        text.remove_prefix(3);
    const auto v = Decimal(text, 255);
    if (!v || *v == 0)
        return std::nullopt;
    return static_cast<unsigned>(*v);
}

std::optional<uint32_t> CliParseValue(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        uint64_t v = 0;
        for (char c : text) {
            const int d = std::isxdigit(static_cast<unsigned char>(c))
                              ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10))
                              : -1;
            if (d < 0)
                return std::nullopt;
            v = v * 16 + static_cast<uint64_t>(d);
            if (v > 0xFFFFFFFFu)
                return std::nullopt;
        }
        return static_cast<uint32_t>(v);
    }
    const auto v = Decimal(text, 0xFFFFFFFFu);
    if (!v)
        return std::nullopt;
    return static_cast<uint32_t>(*v);
}

std::optional<uint32_t> CliParseSeconds(std::string_view text)
{
    constexpr uint64_t kMaxSeconds = 1000000;
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    if (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 3 || !AllDigits(fraction)))
        return std::nullopt;
    const auto seconds = Decimal(whole, kMaxSeconds);
    if (!seconds)
        return std::nullopt;
    uint64_t ms = *seconds * 1000;
    uint64_t scale = 100;
    for (char c : fraction) {
        ms += static_cast<uint64_t>(c - '0') * scale;
        scale /= 10;
    }
    return static_cast<uint32_t>(ms);
}

std::optional<CliAssignment> CliParseAssignment(std::string_view text, std::string* error)
{
    auto fail = [&](std::string why) -> std::optional<CliAssignment> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return fail("expected NAME[index]=VALUE, got " + Quoted(text));
    std::string_view target = text.substr(0, eq);
    const std::string_view valueText = text.substr(eq + 1);

    std::optional<uint64_t> index;
    const size_t open = target.find('[');
    if (open != std::string_view::npos) {
        if (target.back() != ']' || target.size() < open + 3)
            return fail("bad channel index in " + Quoted(text));
        index = Decimal(target.substr(open + 1, target.size() - open - 2), 1000);
        if (!index)
            return fail("bad channel index in " + Quoted(text));
        target = target.substr(0, open);
    }
    const auto number = VarByName(target);
    if (!number)
        return fail("unknown variable " + Quoted(target));
    const std::string name(target);
    const uint8_t channels = VarChannelCount(*number);
    if (!VarWritable(*number))
        return fail(name + " is not writable");
    if (channels > 1 && !index)
        return fail(name + " needs a channel index, " + name + "[0-" + std::to_string(channels - 1) + "]");
    if (index && *index >= channels)
        return fail(channels > 1 ? name + "[" + std::to_string(*index) + "]: index out of range 0-" +
                                       std::to_string(channels - 1)
                                 : name + " has no channels, so no index but [0]");

    CliAssignment a;
    a.number = *number;
    a.index = static_cast<uint8_t>(index.value_or(0));
    a.size = VarValueSize(*number);
    const auto value = CliParseValue(valueText);
    if (!value)
        return fail("bad value " + Quoted(valueText) + " for " + name + " (decimal or 0x hexadecimal)");
    const uint64_t max = a.size >= 4 ? 0xFFFFFFFFull : (1ull << (8 * a.size)) - 1;
    if (*value > max)
        return fail("value " + std::string(valueText) + " is too large for " + name + " (" +
                    std::to_string(a.size) + (a.size == 1 ? " byte" : " bytes") + ", at most " +
                    std::to_string(max) + ")");
    a.value = *value;
    return a;
}

CliParseResult CliParse(const std::vector<std::string>& argv)
{
    CliParseResult r;
    std::vector<std::string_view> positional;
    std::optional<std::string_view> cycles, seconds, timeout;
    bool help = false;
    bool optionsEnd = false;

    for (size_t i = 0; i < argv.size(); ++i) {
        std::string_view arg = argv[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-' || AllDigits(arg.substr(1))) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (arg == "-h") {
            help = true;
            continue;
        }
        if (arg.substr(0, 2) != "--") {
            return Bad(r, "unknown option " + Quoted(arg));
        }
        arg.remove_prefix(2);
        std::optional<std::string_view> inlineValue;
        if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const OptionSpec* option = nullptr;
        for (const OptionSpec& s : kOptions)
            if (s.name == arg)
                option = &s;
        if (!option) {
            return Bad(r, "unknown option " + Quoted(argv[i]));
        }
        std::string_view value;
        if (option->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < argv.size()) {
                value = argv[++i];
            } else {
                return Bad(r, "option --" + std::string(option->name) + " needs a value");
            }
        } else if (inlineValue) {
            return Bad(r, "option --" + std::string(option->name) + " takes no value");
        }
        if (option->name == "help")
            help = true;
        else if (option->name == "port-dir" && value.empty())
            return Bad(r, "option --port-dir needs a directory");
        else if (option->name == "port-dir")
            r.args.portDir = std::string(value);
        else if (option->name == "cycles")
            cycles = value;
        else if (option->name == "seconds")
            seconds = value;
        else
            timeout = value;
    }

    if (help) {
        r.args.command = CliCommand::kHelp;
        r.ok = true;
        return r;
    }
    if (positional.empty()) {
        return Bad(r, "no command given");
    }

    const std::string_view command = positional[0];
    struct CommandSpec {
        std::string_view name;
        CliCommand command;
        size_t minArgs;
        size_t maxArgs;
        const char* form;
    };
    static constexpr CommandSpec kCommands[] = {
        {"ports", CliCommand::kPorts, 0, 0, "ports"},
        {"read", CliCommand::kRead, 1, 1, "read PORT [--cycles N] [--timeout S]"},
        {"watch", CliCommand::kWatch, 1, 1, "watch PORT [--seconds S]"},
        {"write", CliCommand::kWrite, 2, SIZE_MAX, "write PORT NAME[index]=VALUE ... [--timeout S]"},
        {"selftest", CliCommand::kSelfTest, 3, 3, "selftest PORT comm|twi N [--timeout S]"},
    };
    const CommandSpec* cmd = nullptr;
    for (const CommandSpec& c : kCommands)
        if (c.name == command)
            cmd = &c;
    if (!cmd) {
        return Bad(r, "unknown command " + Quoted(command));
    }
    const size_t args = positional.size() - 1;
    if (args < cmd->minArgs || args > cmd->maxArgs) {
        return Bad(r, std::string(args < cmd->minArgs ? "missing arguments" : "too many arguments") +
                          "; usage: brisko-cli " + cmd->form);
    }
    r.args.command = cmd->command;

    if (cycles && cmd->command != CliCommand::kRead)
        return Bad(r, "--cycles belongs to the read command");
    if (seconds && cmd->command != CliCommand::kWatch)
        return Bad(r, "--seconds belongs to the watch command");
    if (timeout && cmd->command != CliCommand::kRead && cmd->command != CliCommand::kWrite &&
        cmd->command != CliCommand::kSelfTest)
        return Bad(r, "--timeout belongs to the read, write and selftest commands");

    if (cycles) {
        const auto n = Decimal(*cycles, 1000000);
        if (!n)
            return Bad(r, "bad value " + Quoted(*cycles) + " for --cycles (0 to 1000000)");
        r.args.cycles = static_cast<uint32_t>(*n);
    }
    if (seconds) {
        r.args.watchMs = CliParseSeconds(*seconds);
        if (!r.args.watchMs)
            return Bad(r, "bad value " + Quoted(*seconds) + " for --seconds (seconds, e.g. 5 or 0.5)");
    }
    if (timeout) {
        r.args.timeoutMs = CliParseSeconds(*timeout);
        if (!r.args.timeoutMs || *r.args.timeoutMs == 0)
            return Bad(r, "bad value " + Quoted(*timeout) + " for --timeout (seconds above 0, e.g. 5 or 0.5)");
    }

    if (cmd->command == CliCommand::kPorts) {
        r.ok = true;
        return r;
    }
    const auto port = CliParsePort(positional[1]);
    if (!port)
        return Bad(r, "bad port " + Quoted(positional[1]) + " (COM<n> or <n>, 1-255)");
    r.args.port = *port;

    if (cmd->command == CliCommand::kWrite) {
        for (size_t i = 2; i < positional.size(); ++i) {
            std::string why;
            const auto a = CliParseAssignment(positional[i], &why);
            if (!a)
                return Bad(r, why);
            r.args.writes.push_back(*a);
        }
    } else if (cmd->command == CliCommand::kSelfTest) {
        const std::string_view kind = positional[2];
        uint64_t max;
        if (kind == "comm") {
            r.args.test = CliTest::kComm;
            max = 7;
        } else if (kind == "twi") {
            r.args.test = CliTest::kTwi;
            max = 4;
        } else {
            return Bad(r, "unknown self-test " + Quoted(kind) + " (comm or twi)");
        }
        const auto n = Decimal(positional[3], 255);
        if (!n || *n < 1 || *n > max)
            return Bad(r, "bad selection " + Quoted(positional[3]) + " for the " + std::string(kind) +
                               " test (1 to " + std::to_string(max) + ")");
        r.args.selection = static_cast<uint8_t>(*n);
    }
    r.ok = true;
    return r;
}

std::string CliTestStateText(uint8_t state)
{
    std::string text;
    for (const char16_t c : TestStateText(state))
        text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
}

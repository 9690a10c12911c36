/*
 * Turns the arguments into a BriskoOptions in one pass from left to right. An error does not stop
 * the pass, so a --help further on still counts; the first error is the one kept. Help and version
 * are just noted on the way and settle the action at the end.
 */
#include "app/options.h"

#include <algorithm>

namespace {

constexpr unsigned kMaxPort = 255;

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

} // namespace

const char kBriskoHelp[] =
    "Usage: brisko [--port COM<n>]\n"
    "The window of the Brisko test tool for the I/O test board on a serial port.\n"
    "\n"
    "  --port COM<n>  select port COM<n> (n from 1 to 255) at start-up; <n> alone works too.\n"
    "                 A port the list does not hold is typed into the port box. Enter, or\n"
    "                 \"Connect\", then connects.\n"
    "  --help         show this text and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Without --port the port that last connected is selected when the list holds it, else\n"
    "the first entry. Qt's own options (-platform, -style, ...) are taken as well.\n";

std::optional<unsigned> ParseStartPort(std::string_view text)
{
    // As brisko-cli reads a port: the prefix in either case.
    if (text.size() > 3 && (text[0] | 0x20) == 'c' && (text[1] | 0x20) == 'o' && (text[2] | 0x20) == 'm')
        text.remove_prefix(3);
    // Plain "COM" does not end up here: the prefix is cut off only when something follows it, so
    // its letters stay and the digit check refuses them.
    if (text.empty())
        return std::nullopt;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Held at 256 so that a long number cannot wrap round into the range: 4294967303 would
        // come out as 7 in 32 bits, but stays at 256 and is refused below.
        n = std::min(n * 10 + unsigned(c - '0'), kMaxPort + 1);
    }
    if (n < 1 || n > kMaxPort)
        return std::nullopt;
    return n;
}

BriskoOptions ParseBriskoOptions(const std::vector<std::string>& args)
{
    BriskoOptions o;
    bool help = false;
    bool version = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            help = true;
            continue;
        }
        if (a == "--version") {
            version = true;
            continue;
        }
        std::optional<std::string> value;
        if (a == "--port") {
            // Stepping i uses the value up, so the loop does not read it again as an argument.
            if (i + 1 < args.size())
                value = args[++i];
        } else if (a.rfind("--port=", 0) == 0) {
            // An empty rest, as in "--port=", is still a value and is reported as a bad port.
            value = a.substr(7);
        } else {
            if (o.error.empty())
                o.error = (a.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + Quoted(a);
            continue;
        }
        if (!value) {
            if (o.error.empty())
                o.error = "--port needs a port: COM<n> or <n>, 1-255";
            continue;
        }
        // A later --port replaces an earlier one, also when it is bad: the port is then empty.
        o.port = ParseStartPort(*value);
        if (!o.port && o.error.empty())
            o.error = "bad port " + Quoted(*value) + " (COM<n> or <n>, 1-255)";
    }
    // Help goes before version. The error text stays set beside either action.
    if (help)
        o.action = BriskoOptions::Action::Help;
    else if (version)
        o.action = BriskoOptions::Action::Version;
    return o;
}

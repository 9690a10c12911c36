/*
 * Turns the words of a command line into a CliParseResult and builds the help text from the same
 * constant tables, so that parsing, usage messages and help agree. CliParse first lets Scan
 * separate positional words from options, holding command options back until the command is known.
 * It then finds the command, checks the argument count and that each held option belongs to it,
 * applies those options and finally reads the port and the command's own arguments. Failures
 * travel upwards as false or nullopt, with the message in an error string. The public parsers of
 * ports, values, seconds, variables and assignments can also be called separately.
 */
#include "cli/cli_args.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <variant>

#include "board/catalogue.h"

namespace {

// Compares with the ASCII digits directly, so the locale plays no part. The empty text is refused,
// which makes callers treat a missing number as a bad one. Scan also uses this to tell a word such
// as -5 from an option.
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
        // Testing after every digit keeps v at or below max before the next multiplication by ten.
        // With the limits passed here, 1000000 at most, the product stays far from the end of 64
        // bits however long the text is. Leading zeros are accepted: 007 reads as 7.
        if (v > max)
            return std::nullopt;
    }
    return v;
}

// Makes user input printable inside an error message: bytes outside printable ASCII turn into
// \xNN, so a tab shows as \x09 and a UTF-8 letter as one escape per byte. Quotes and backslashes
// in the input are copied unchanged.
std::string Quoted(std::string_view s)
{
    std::string out = "'";
    // The bytes must be unsigned. Where char is signed, a byte such as 0xC3 would reach snprintf
    // as a negative int and print as FFFFFFC3, cut off by the small buffer.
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

// Strips blanks and tabs at both ends only. The result is a view into the caller's characters, so
// those must outlive it.
std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// "a", "a or b", "a, b or c".
std::string Listed(const std::vector<std::string>& items, std::string_view last)
{
    std::string text;
    // The test for the first item comes before the test for the last, so a list of one gets no
    // separator. For three items the separators are nothing, a comma and then the word in last; an
    // empty list gives an empty text.
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " " + std::string(last) + " " : ", ") + items[i];
    return text;
}

// Decimal or 0x hexadecimal digits. A number beyond 64 bits reads as the largest one, so that it
// is reported as too large rather than as no number at all.
std::optional<uint64_t> WideValue(std::string_view text)
{
    unsigned base = 10;
    // At least one character must follow the prefix. A bare 0x therefore stays decimal and fails
    // below at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t v = 0;
    bool over = false;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        unsigned d;
        if (std::isdigit(u))
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && std::isxdigit(u))
            d = static_cast<unsigned>(std::tolower(u) - 'a' + 10);
        else
            return std::nullopt;
        // Asks whether v * base + d would pass kMax without computing it, as the sum itself would
        // wrap. In decimal, with v = 1844674407370955161, a digit 5 still fits and gives exactly
        // kMax, while a digit 6 lowers the limit to 1844674407370955160 and sets over.
        if (v > (kMax - d) / base)
            over = true;
        else
            v = v * base + d;
    }
    return over ? kMax : v;
}

// Upper bound for kCount options. It fits in 32 bits, so the cast to uint32_t in Apply loses
// nothing.
constexpr uint64_t kMaxCount = 1000000;

// Commands as bits, so that an option can say which of them take it.
constexpr unsigned CommandBit(CliCommand c) { return 1u << static_cast<unsigned>(c); }
// An option of every command, read wherever it stands and applied at once.
constexpr unsigned kEveryCommand = ~0u;

// One row per command word. CliParse uses it to find the command and check the argument count,
// Form to print the usage and CliUsage to print the help.
struct CommandSpec {
    std::string_view name;
    CliCommand command;
    std::string_view arguments; // the positional form after the name
    // Both limits count the words after the command's name. ParseArguments and ParseSelfTest index
    // the positional words without testing the size again where these minimums guarantee them, so
    // a lower minimum needs a check there.
    size_t minArgs;
    size_t maxArgs;
    std::string_view help; // lines of the help text, each ending in a newline
};

// The order of the rows is the order in the help and in messages that list commands. kHelp and
// kVersion have no row, since they are reached through their flags only. The selftest command
// allows two or three arguments because a named test takes no number while comm and twi need one;
// ParseSelfTest decides which applies.
constexpr CommandSpec kCommands[] = {
    {"ports", CliCommand::kPorts, "", 0, 0,
     "list the serial ports: COM<n>, device path and\n"
     "description, separated by tabs, one port a line\n"},
    {"read", CliCommand::kRead, "PORT", 1, 1,
     "connect, read every variable once and then N more\n"
     "complete rounds of the changing ones (default 1), print\n"
     "each variable once as NAME[index]=VALUE or NAME=VALUE\n"
     "in catalogue order, disconnect\n"},
    {"watch", CliCommand::kWatch, "PORT", 1, 1,
     "print every value as it arrives, prefixed with the\n"
     "milliseconds since connecting, for S seconds or until\n"
     "interrupted (Ctrl-C, SIGINT, SIGTERM)\n"},
    {"write", CliCommand::kWrite, "PORT NAME[index]=VALUE ...", 2, SIZE_MAX,
     "write the variables in the order given and wait until\n"
     "the board has confirmed each; VALUE is decimal or 0x\n"
     "hexadecimal; [index] may be left out for variables\n"
     "without channels; a refused write ends the command\n"
     "and nothing after it is sent\n"},
    {"selftest", CliCommand::kSelfTest, "PORT TEST", 2, 3,
     "start a self-test and print its final state; TEST\n"
     "is a name of the list below, or comm N or twi N\n"},
    {"monitor", CliCommand::kMonitor, "PORT", 1, 1,
     "poll as watch does and print every frame sent and\n"
     "received, one a line: <ms> <tx|rx> seq=<n> <decoded\n"
     "message> | <hex of the message without its CRC>, the\n"
     "milliseconds since connecting; for S seconds or until\n"
     "interrupted\n"},
    {"stats", CliCommand::kStats, "PORT", 1, 1,
     "poll as watch does for S seconds (or until interrupted)\n"
     "and print only the link statistics, NAME=VALUE a line\n"},
    {"run", CliCommand::kRun, "PORT PLAN", 2, 2,
     "run the test plan PLAN (see Test plans): connect\n"
     "once, run every test, print a PASS or FAIL line for\n"
     "each and a summary line; the reports are written\n"
     "with a temporary file renamed into place\n"},
};

// The self-tests by name, in the order of their selection values.
struct SelfTestName {
    std::string_view name;
    CliTest test;
    uint8_t selection; // COMM_TEST_SELECT or TWI_TEST_SELECT
    std::string_view what;
};

// Selections start at 1 separately for each test kind. MaxSelection derives the accepted range
// from these rows, so a new row widens the range and appears in the help and error lists by
// itself.
constexpr SelfTestName kSelfTests[] = {
    {"can0", CliTest::kComm, 1, "CAN 0"},          {"can1", CliTest::kComm, 2, "CAN 1"},
    {"uart0", CliTest::kComm, 3, "UART 0"},        {"uart1", CliTest::kComm, 4, "UART 1"},
    {"uart2", CliTest::kComm, 5, "UART 2"},        {"uart3", CliTest::kComm, 6, "UART 3"},
    {"link", CliTest::kComm, 7, "kvLink2"},        {"twi0", CliTest::kTwi, 1, "TWI device 0"},
    {"twi1", CliTest::kTwi, 2, "TWI device 1"},    {"twi2", CliTest::kTwi, 3, "TWI device 2"},
    {"twi3", CliTest::kTwi, 4, "TWI device 3"},
};

// The test kinds taken by number, with the highest selection of each.
struct SelfTestKind {
    std::string_view name;
    CliTest test;
    uint8_t maxSelection;
};

// Evaluated at compile time to fill kSelfTestKinds: 7 for kComm and 4 for kTwi with the present
// rows. A kind without rows would get 0, and ParseSelfTest would then refuse every number for it.
constexpr uint8_t MaxSelection(CliTest test)
{
    uint8_t max = 0;
    for (const SelfTestName& t : kSelfTests)
        if (t.test == test && t.selection > max)
            max = t.selection;
    return max;
}

constexpr SelfTestKind kSelfTestKinds[] = {
    {"comm", CliTest::kComm, MaxSelection(CliTest::kComm)},
    {"twi", CliTest::kTwi, MaxSelection(CliTest::kTwi)},
};

// Gives the word a test kind is typed as, which CliUsage prints beside each named test. A kind
// missing from kSelfTestKinds yields an empty view.
constexpr std::string_view KindName(CliTest test)
{
    for (const SelfTestKind& k : kSelfTestKinds)
        if (k.test == test)
            return k.name;
    return {};
}

struct FormatName {
    std::string_view name;
    CliFormat format;
};

constexpr FormatName kFormats[] = {
    {"text", CliFormat::kText},
    {"csv", CliFormat::kCsv},
    {"jsonl", CliFormat::kJsonl},
};

// How an option's value is read.
enum class ValueKind : uint8_t {
    kFlag,            // no value: the option runs the command it names instead
    kDirectory,       // any text but the empty one
    kCount,           // decimal, 0 to kMaxCount
    kSeconds,         // seconds with up to three decimals, kept as milliseconds
    kPositiveSeconds, // the same, above 0
    kSwitch,          // no value: the option turns something on
    kFormat,          // a name of kFormats
    kFile,            // a file name: any text but the empty one
};

// Where an option's value goes: a member of CliArgs, or for a flag the command it runs.
using OptionTarget = std::variant<CliCommand, std::string CliArgs::*, uint32_t CliArgs::*,
                                  std::optional<uint32_t> CliArgs::*, bool CliArgs::*, CliFormat CliArgs::*>;

// Scan refuses an inline value for these kinds and does not consume the following word for them.
constexpr bool TakesNoValue(ValueKind kind) { return kind == ValueKind::kFlag || kind == ValueKind::kSwitch; }

// Describes an option completely enough that Scan, Apply and the help need no code for single
// options. The target is a pointer to a member of CliArgs, so Apply can store the value without
// knowing which option it handles.
struct OptionSpec {
    std::string_view name;      // after "--"
    char shortName;             // after "-", or 0
    std::string_view valueName; // in the help text and the command forms; empty for a flag
    ValueKind kind;
    OptionTarget target;
    // Holds one CommandBit per command, or kEveryCommand. The latter is recognised by comparing
    // the whole mask: such an option is dealt with during Scan and left out of Form, while any
    // other mask makes it wait until the command is known.
    unsigned commands;     // the commands that take it
    std::string_view help; // lines of the help text, each ending in a newline
};

// The position of a row is also its index in Scanned::given. The order shows in the help and in
// the usage forms, and it is the order in which command options are applied.
constexpr OptionSpec kOptions[] = {
    {"port-dir", 0, "DIR", ValueKind::kDirectory, &CliArgs::portDir, kEveryCommand,
     "directory of COM aliases; default $BRISKO_PORT_DIR if set, else\n"
     "$XDG_RUNTIME_DIR/brisko/ports (or /tmp/brisko-<uid>/ports)\n"},
    {"cycles", 0, "N", ValueKind::kCount, &CliArgs::cycles, CommandBit(CliCommand::kRead),
     "read: rounds of the changing variables after the first read (0-1000000)\n"},
    {"seconds", 0, "S", ValueKind::kSeconds, &CliArgs::watchMs,
     CommandBit(CliCommand::kWatch) | CommandBit(CliCommand::kMonitor) | CommandBit(CliCommand::kStats),
     "watch, monitor, stats: stop after S seconds (decimals allowed)\n"},
    {"changes", 0, "", ValueKind::kSwitch, &CliArgs::changes, CommandBit(CliCommand::kWatch),
     "watch: after the first complete set of values, print a value only\n"
     "when it differs from the one printed last for its variable\n"},
    {"format", 0, "F", ValueKind::kFormat, &CliArgs::format,
     CommandBit(CliCommand::kRead) | CommandBit(CliCommand::kWatch),
     "read, watch: text (default), csv or jsonl (see Output)\n"},
    {"stats", 0, "", ValueKind::kSwitch, &CliArgs::printStats, CommandBit(CliCommand::kMonitor),
     "monitor: print the link statistics at the end, as the stats command\n"},
    {"timeout", 0, "S", ValueKind::kPositiveSeconds, &CliArgs::timeoutMs,
     CommandBit(CliCommand::kRead) | CommandBit(CliCommand::kWrite) | CommandBit(CliCommand::kSelfTest),
     "read, write: give up when S seconds pass without a new answer\n"
     "(default 10); selftest: fail when the test has not ended S seconds\n"
     "after connecting (default 30)\n"},
    {"junit", 0, "FILE", ValueKind::kFile, &CliArgs::junitPath, CommandBit(CliCommand::kRun),
     "run: write a JUnit XML report of the run to FILE\n"},
    {"json", 0, "FILE", ValueKind::kFile, &CliArgs::jsonPath, CommandBit(CliCommand::kRun),
     "run: write a JSON report of the run to FILE\n"},
    {"help", 'h', "", ValueKind::kFlag, CliCommand::kHelp, kEveryCommand, "show this text\n"},
    {"version", 0, "", ValueKind::kFlag, CliCommand::kVersion, kEveryCommand, "show the version\n"},
};

// Each kind of value has the one kind of target it can be stored in.
constexpr bool TargetsFitTheirKinds()
{
    for (const OptionSpec& o : kOptions) {
        // The numbers are positions in the OptionTarget variant, counted from 0, so reordering its
        // alternatives means changing them here too. The final 3 covers both kinds of seconds, and
        // a newly added kind would also land there until it gets its own branch.
        const size_t want = o.kind == ValueKind::kFlag        ? 0
                            : o.kind == ValueKind::kDirectory ? 1
                            : o.kind == ValueKind::kFile      ? 1
                            : o.kind == ValueKind::kCount     ? 2
                            : o.kind == ValueKind::kSwitch    ? 4
                            : o.kind == ValueKind::kFormat    ? 5
                                                              : 3;
        // The second condition ties the value name to the kind: Form and the help print a value
        // exactly when valueName is not empty, so it has to agree with what Scan expects.
        if (o.target.index() != want || TakesNoValue(o.kind) != o.valueName.empty())
            return false;
    }
    return true;
}
// Stops the build when a row's kind and target disagree. Without it, the std::get calls in Apply
// and Scan would throw only when that option is used.
static_assert(TargetsFitTheirKinds());

std::string Flag(const OptionSpec& o) { return "--" + std::string(o.name); }

// Reads an option's value into its target; false, with the message in *error, for a value the
// option does not take.
bool Apply(const OptionSpec& o, std::string_view value, CliArgs& args, std::string* error)
{
    switch (o.kind) {
    case ValueKind::kFlag:
        args.command = std::get<CliCommand>(o.target);
        return true;
    case ValueKind::kSwitch:
        // The value is ignored for a switch; being given at all is what counts.
        args.*std::get<bool CliArgs::*>(o.target) = true;
        return true;
    case ValueKind::kFormat: {
        // Names match exactly, upper and lower case included.
        for (const FormatName& f : kFormats) {
            if (f.name == value) {
                args.*std::get<CliFormat CliArgs::*>(o.target) = f.format;
                return true;
            }
        }
        // The accepted names are taken from the table, so the message reads "text, csv or jsonl"
        // and follows any new row.
        std::vector<std::string> names;
        for (const FormatName& f : kFormats)
            names.emplace_back(f.name);
        *error = "bad value " + Quoted(value) + " for " + Flag(o) + " (" + Listed(names, "or") + ")";
        return false;
    }
    case ValueKind::kDirectory:
    case ValueKind::kFile:
        // An empty value can arrive as --junit= or as an empty word of its own, so it has to be
        // refused here rather than in Scan.
        if (value.empty()) {
            *error = "option " + Flag(o) + (o.kind == ValueKind::kFile ? " needs a file name" : " needs a directory");
            return false;
        }
        args.*std::get<std::string CliArgs::*>(o.target) = std::string(value);
        return true;
    case ValueKind::kCount:
        if (const auto n = Decimal(value, kMaxCount)) {
            args.*std::get<uint32_t CliArgs::*>(o.target) = static_cast<uint32_t>(*n);
            return true;
        }
        *error = "bad value " + Quoted(value) + " for " + Flag(o) + " (0 to " + std::to_string(kMaxCount) + ")";
        return false;
    case ValueKind::kSeconds:
    case ValueKind::kPositiveSeconds: {
        const bool positive = o.kind == ValueKind::kPositiveSeconds;
        const auto ms = CliParseSeconds(value);
        // The optional is tested before it is read. A zero, also when written as 0.000, passes for
        // kSeconds but not for kPositiveSeconds.
        if (ms && (!positive || *ms > 0)) {
            args.*std::get<std::optional<uint32_t> CliArgs::*>(o.target) = *ms;
            return true;
        }
        *error = "bad value " + Quoted(value) + " for " + Flag(o) +
                 (positive ? " (seconds above 0, e.g. 5 or 0.5)" : " (seconds, e.g. 5 or 0.5)");
        return false;
    }
    }
    // Every kind returns inside the switch, so this is reached only by a value outside the
    // enumeration.
    return false;
}

// "the read command", "the read, write and selftest commands".
std::string CommandsTaking(const OptionSpec& o)
{
    std::vector<std::string> names;
    for (const CommandSpec& c : kCommands)
        if (o.commands & CommandBit(c.command))
            names.emplace_back(c.name);
    return "the " + Listed(names, "and") + (names.size() == 1 ? " command" : " commands");
}

// "read PORT [--cycles N] [--timeout S]": the positional form and the command's own options.
std::string Form(const CommandSpec& c)
{
    // The options follow in table order, those without a value name as the bare flag. Options of
    // every command are skipped because they are not particular to this one.
    std::string form(c.name);
    if (!c.arguments.empty())
        form += " " + std::string(c.arguments);
    for (const OptionSpec& o : kOptions)
        if (o.commands != kEveryCommand && (o.commands & CommandBit(c.command)))
            form += " [" + Flag(o) + (o.valueName.empty() ? "" : " " + std::string(o.valueName)) + "]";
    return form;
}

// A help entry: the head indented by two, its lines from `column` on, the first beside the head
// when there is room.
std::string Entry(const std::string& head, size_t column, std::string_view lines)
{
    std::string text = "  " + head;
    // The head must be strictly shorter than the column, which leaves at least one blank before
    // the text. With column 33, "  ports" has 7 characters and gets 26 blanks; a head of 33 or
    // more sends the text to the next line.
    if (text.size() < column) {
        text.append(column - text.size(), ' ');
    } else {
        text += '\n';
        text.append(column, ' ');
    }
    bool first = true;
    while (!lines.empty()) {
        // When no newline is left, end is npos: substr then takes the whole rest and the removal
        // below empties lines, so the loop ends and the last line still gets its newline.
        const size_t end = lines.find('\n');
        // The first line is already at its column, either beside the head or on the line started
        // above.
        if (!first)
            text.append(column, ' ');
        text += std::string(lines.substr(0, end)) + "\n";
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        first = false;
    }
    return text;
}

// The words of text in lines of at most `width` characters.
std::string Wrapped(const std::string& text, size_t width)
{
    std::string out, line;
    size_t at = 0;
    while (at < text.size()) {
        // After the last word find returns npos, which the minimum turns into the end of the text.
        // Setting at to one past it then ends the loop.
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            line = word;
        } else if (line.size() + 1 + word.size() <= width) {
            line += " " + word;
        } else {
            out += line + "\n";
            line = word;
        }
    }
    // The last line is still held in line at this point, so it has to be added here. The result
    // ends in a newline whatever the input.
    return out + line + "\n";
}

// Every named variable with its channels and whether it is writable, from the catalogue.
std::string VariablesParagraph()
{
    std::string text = "Variables:";
    std::vector<uint8_t> sizes;
    // A blank before the first variable, a comma and a blank before each later one.
    const char* separator = " ";
    // The counter has 16 bits and the comparison includes the last number, so kLastVarNumber has
    // to stay below 65535 for the loop to end.
    for (uint16_t n = 0; n <= kLastVarNumber; ++n) {
        const VarInfo v = VarInfoOf(n);
        // Numbers without a name are left out, so gaps in the numbering do not show in the help.
        if (v.name.empty())
            continue;
        text += separator + std::string(v.name);
        if (v.channels > 1)
            text += "[0-" + std::to_string(v.channels - 1) + "]";
        if (v.writable)
            text += " (writable)";
        separator = ", ";
        // Collects each size once. The first appearance follows the numbering of the variables,
        // hence the sort afterwards to list the sizes in rising order.
        if (std::find(sizes.begin(), sizes.end(), v.size) == sizes.end())
            sizes.push_back(v.size);
    }
    std::sort(sizes.begin(), sizes.end());
    std::vector<std::string> sizeList;
    for (uint8_t size : sizes)
        sizeList.push_back(std::to_string(size));
    return Wrapped(text + ". Values are unsigned, of the variable's size (" + Listed(sizeList, "or") + " bytes).",
                   88);
}

// Changes the caller's result and returns a copy of it, which lets CliParse fail in a single
// return statement.
CliParseResult Bad(CliParseResult& r, std::string text)
{
    r.ok = false;
    r.error = std::move(text);
    return r;
}

} // namespace

std::optional<unsigned> CliParsePort(std::string_view text)
{
    // The prefix counts in any mix of cases, and only when something follows it. A bare COM keeps
    // its letters and then fails as a number.
    if (text.size() > 3 && (text[0] == 'C' || text[0] == 'c') && (text[1] == 'O' || text[1] == 'o') &&
        (text[2] == 'M' || text[2] == 'm'))
        text.remove_prefix(3);
    // Decimal enforces the upper end and the test below excludes 0: com7 gives 7, while COM0 and
    // COM256 give nullopt.
    const auto v = Decimal(text, 255);
    if (!v || *v == 0)
        return std::nullopt;
    return static_cast<unsigned>(*v);
}

// The command line option wins over the environment, and a variable that is set but empty counts
// as not set. The text from getenv is copied into the returned string, so later changes to the
// environment do not affect it.
std::string CliPortDir(const std::string& option)
{
    if (!option.empty())
        return option;
    const char* dir = std::getenv("BRISKO_PORT_DIR");
    return dir && *dir ? dir : "";
}

// WideValue turns anything beyond 64 bits into the largest number, so this one comparison also
// catches those. 0xFFFFFFFF is accepted and 0x100000000 is not.
std::optional<uint32_t> CliParseValue(std::string_view text)
{
    const auto v = WideValue(text);
    if (!v || *v > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// Works on integers throughout, so no rounding occurs. The whole part may be at most 1000000, and
// the largest result, 1000000999 ms for 1000000.999, fits in 32 bits.
std::optional<uint32_t> CliParseSeconds(std::string_view text)
{
    constexpr uint64_t kMaxSeconds = 1000000;
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // A dot must be followed by one to three digits, which refuses "5." and "1.2345". A text such
    // as ".5" passes here but fails below, as its whole part is empty.
    if (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 3 || !AllDigits(fraction)))
        return std::nullopt;
    const auto seconds = Decimal(whole, kMaxSeconds);
    if (!seconds)
        return std::nullopt;
    uint64_t ms = *seconds * 1000;
    // The first decimal is worth 100 ms, the next 10 and the third 1. For 1.25 the sum is 1000 + 2
    // * 100 + 5 * 10 = 1250.
    uint64_t scale = 100;
    for (char c : fraction) {
        ms += static_cast<uint64_t>(c - '0') * scale;
        scale /= 10;
    }
    return static_cast<uint32_t>(ms);
}

// Checks in a fixed order, and the first failure decides the message: form of the index, name,
// permission to write, index missing, index out of range. Pass null for error when the reason is
// not wanted.
std::optional<CliVariable> CliParseVariable(std::string_view text, CliVarUse use, std::string* error)
{
    auto fail = [&](std::string why) -> std::optional<CliVariable> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    std::string_view target = Trimmed(text);
    std::optional<uint64_t> index;
    const size_t open = target.find('[');
    if (open != std::string_view::npos) {
        // The size test asks for at least one character between the brackets, so NAME[] is
        // refused. Reading back() is allowed because a bracket was found and the text is therefore
        // not empty.
        if (target.back() != ']' || target.size() < open + 3)
            return fail("bad channel index in " + Quoted(text));
        // For "X[12]", open is 1 and the size 5, which leaves the 2 characters between the
        // brackets. The limit of 1000 only bounds the parsing; the channel count is compared
        // below, so that an index such as 300 can be reported as out of range rather than as
        // malformed.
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
    if (use == CliVarUse::kWrite && !VarWritable(*number))
        return fail(name + " is not writable");
    if (channels > 1 && !index)
        return fail(name + " needs a channel index, " + name + "[0-" + std::to_string(channels - 1) + "]");
    // A variable with one channel may be written with [0] or without an index, and any other index
    // is refused with its own message.
    if (index && *index >= channels)
        return fail(channels > 1 ? name + "[" + std::to_string(*index) + "]: index out of range 0-" +
                                       std::to_string(channels - 1)
                                 : name + " has no channels, so no index but [0]");
    // The index is below the channel count, itself a uint8_t, so the cast keeps its value. A
    // missing index becomes 0.
    return CliVariable{.number = *number, .index = static_cast<uint8_t>(index.value_or(0))};
}

std::optional<CliAssignment> CliParseAssignment(std::string_view text, std::string* error)
{
    auto fail = [&](std::string why) -> std::optional<CliAssignment> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    // The first equals sign separates name and value. Any further one ends up in the value and
    // makes it no number.
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return fail("expected NAME[index]=VALUE, got " + Quoted(text));
    // CliParseVariable has already written the message when it fails, so it is not replaced here.
    // With kWrite it also refuses variables that are not writable.
    const auto variable = CliParseVariable(text.substr(0, eq), CliVarUse::kWrite, error);
    if (!variable)
        return std::nullopt;
    const std::string_view valueText = Trimmed(text.substr(eq + 1));
    const std::string name(VarName(variable->number));

    CliAssignment a;
    a.number = variable->number;
    a.index = variable->index;
    a.size = VarValueSize(a.number);
    const auto value = WideValue(valueText);
    if (!value)
        return fail("bad value " + Quoted(valueText) + " for " + name + " (decimal or 0x hexadecimal)");
    const uint64_t max = VarValueMax(a.number);
    // The comparison happens in 64 bits, before narrowing, so a value too big for 32 bits is
    // refused instead of being cut to a smaller one that fits. The cast below relies on the
    // maximum itself staying within 32 bits.
    if (*value > max)
        return fail("value " + std::string(valueText) + " is too large for " + name + " (" +
                    std::to_string(a.size) + (a.size == 1 ? " byte" : " bytes") + ", at most " +
                    std::to_string(max) + ")");
    a.value = static_cast<uint32_t>(*value);
    return a;
}

// Takes only the names of kSelfTests, matched exactly. The numbered forms, such as comm 3, are
// read by ParseSelfTest.
std::optional<CliSelfTest> CliSelfTestByName(std::string_view name)
{
    for (const SelfTestName& t : kSelfTests)
        if (t.name == name)
            return CliSelfTest{.test = t.test, .selection = t.selection};
    return std::nullopt;
}

// Lists just the names that CliSelfTestByName accepts, without the numbered forms that
// SelfTestNames adds for the command line.
std::string CliSelfTestNameList()
{
    std::vector<std::string> names;
    for (const SelfTestName& t : kSelfTests)
        names.emplace_back(t.name);
    return Listed(names, "or");
}

// Both functions treat any test other than kComm as a TWI test, so a further test kind would need
// its own branch here.
uint16_t CliTestSelectVar(CliTest test) { return test == CliTest::kComm ? COMM_TEST_SELECT : TWI_TEST_SELECT; }
uint16_t CliTestStateVar(CliTest test) { return test == CliTest::kComm ? COMM_TEST_STATE : TWI_TEST_STATE; }

namespace {

// The command line sorted: positional words, and the options read so far.
struct Scanned {
    // Holds the command's name first, then its arguments. Like the views in given, these point
    // into the strings of argv, which therefore must stay unchanged while the scan result is in
    // use.
    std::vector<std::string_view> positional;
    // The value of each command option, the last one given; applied once the command is known.
    std::optional<std::string_view> given[std::size(kOptions)];
    std::optional<CliCommand> instead; // a flag's command, which wins over any other
};

// Sorts argv into positional words and options; options of every command go into args at once.
bool Scan(const std::vector<std::string>& argv, Scanned& out, CliArgs& args, std::string* error)
{
    bool optionsEnd = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        std::string_view arg = argv[i];
        // Words that are not options: everything after "--", a lone "-", the empty word, and a
        // minus followed by digits only. The last lets -5 reach the parser of the argument, which
        // reports it as a bad value rather than as an unknown option.
        if (optionsEnd || arg.size() < 2 || arg[0] != '-' || AllDigits(arg.substr(1))) {
            out.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        const OptionSpec* option = nullptr;
        std::optional<std::string_view> inlineValue;
        // A short option has to be the whole word. Letters cannot be combined behind one dash, and
        // no value can be attached.
        if (arg[1] != '-') {
            for (const OptionSpec& o : kOptions)
                if (o.shortName && arg.size() == 2 && arg[1] == o.shortName)
                    option = &o;
        } else {
            arg.remove_prefix(2);
            // Only the first equals sign splits the word, so a value such as a file name may
            // contain more of them.
            if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
            for (const OptionSpec& o : kOptions)
                if (o.name == arg)
                    option = &o;
        }
        if (!option) {
            *error = "unknown option " + Quoted(argv[i]);
            return false;
        }
        if (TakesNoValue(option->kind) && inlineValue) {
            *error = "option " + Flag(*option) + " takes no value";
            return false;
        }
        if (option->kind == ValueKind::kFlag) {
            // A later flag replaces an earlier one, so --help --version shows the version. The
            // scan goes on, and a wrong option after the flag still fails the whole line.
            out.instead = std::get<CliCommand>(option->target);
            continue;
        }
        if (option->kind == ValueKind::kSwitch) {
            // The empty view only marks the switch as given. Applying it waits, since the command
            // may not take it.
            out.given[option - kOptions] = std::string_view{};
            continue;
        }
        if (!inlineValue && i + 1 >= argv.size()) {
            *error = "option " + Flag(*option) + " needs a value";
            return false;
        }
        // The next word is taken as the value whatever it looks like: in --cycles --changes the
        // second word becomes the value and fails later as a number. Advancing i keeps the loop
        // from reading that word again.
        const std::string_view value = inlineValue ? *inlineValue : std::string_view(argv[++i]);
        // A repeated command option overwrites the earlier value unread, so --cycles x --cycles 3
        // is accepted. Options of every command are checked each time they appear.
        if (option->commands != kEveryCommand)
            out.given[option - kOptions] = value;
        else if (!Apply(*option, value, args, error))
            return false;
    }
    return true;
}

// The words of a write joined into assignments, so that blanks around "=" may also separate
// words: NAME = VALUE, NAME= VALUE and NAME =VALUE are each one assignment.
std::vector<std::string> AssignmentTexts(const std::vector<std::string_view>& words)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string text(words[i]);
        // Looks at the following word, trimmed, without consuming it. It captures i by reference,
        // so after a join it sees the word after the one just taken; at the end it gives an empty
        // view.
        const auto next = [&] { return i + 1 < words.size() ? Trimmed(words[i + 1]) : std::string_view{}; };
        // Joins a name with a following word that starts with an equals sign. From A, = and 5 this
        // makes "A =", and the step below adds the value to give "A = 5"; CliParseAssignment trims
        // the blanks again.
        if (text.find('=') == std::string::npos && !next().empty() && next().front() == '=')
            text += " " + std::string(words[++i]);
        const std::string_view trimmed = Trimmed(text);
        // A text ending in an equals sign takes the next word as its value unless that word has an
        // equals sign itself. So A= followed by B=1 stays two assignments, and the first is
        // reported as lacking a value instead of swallowing the second.
        if (!trimmed.empty() && trimmed.back() == '=' && !next().empty() && next().find('=') == std::string_view::npos)
            text += " " + std::string(words[++i]);
        texts.push_back(std::move(text));
    }
    return texts;
}

std::string SelfTestNames()
{
    std::vector<std::string> names;
    for (const SelfTestName& t : kSelfTests)
        names.emplace_back(t.name);
    for (const SelfTestKind& k : kSelfTestKinds)
        names.push_back(std::string(k.name) + " N");
    return Listed(names, "or");
}

bool ParseSelfTest(const CommandSpec& cmd, const std::vector<std::string_view>& positional, CliArgs& args,
                   std::string* error)
{
    // Present because the selftest row asks for at least two arguments, the port and this word.
    const std::string_view word = positional[2];
    for (const SelfTestName& t : kSelfTests) {
        if (t.name != word)
            continue;
        // The table allows a third argument for the sake of the numbered forms, so an extra word
        // after a named test has to be refused here.
        if (positional.size() > 3) {
            *error = "too many arguments; usage: brisko-cli " + Form(cmd);
            return false;
        }
        args.test = t.test;
        args.selection = t.selection;
        return true;
    }
    for (const SelfTestKind& k : kSelfTestKinds) {
        if (k.name != word)
            continue;
        if (positional.size() < 4) {
            *error = "missing arguments; usage: brisko-cli " + Form(cmd);
            return false;
        }
        const auto n = Decimal(positional[3], 255);
        // The limit of 255 in Decimal only bounds the parsing; the range comes from the table.
        // comm 8 is refused with "1 to 7", while twi 4 selects the same test as twi3.
        if (!n || *n < 1 || *n > k.maxSelection) {
            *error = "bad selection " + Quoted(positional[3]) + " for the " + std::string(k.name) + " test (1 to " +
                     std::to_string(k.maxSelection) + ")";
            return false;
        }
        args.test = k.test;
        args.selection = static_cast<uint8_t>(*n);
        return true;
    }
    *error = "unknown self-test " + Quoted(word) + " (" + SelfTestNames() + ")";
    return false;
}

// Why a port word is not a port, and for a device path the number that names it.
std::string BadPort(std::string_view word, const CliArgs& args)
{
    std::string text = "bad port " + Quoted(word) + " (COM<n> or <n>, 1-255)";
    // Only a word starting with a slash is looked up as a device path. Anything else gets the
    // plain message.
    if (word.empty() || word.front() != '/')
        return text;
    // The lookup uses the port directory from args, so --port-dir must have been applied before.
    // Scan does that, wherever the option stands on the line.
    const std::string hint = ComNumberHint(std::string(word), CliPortDir(args.portDir));
    return hint.empty() ? text : text + "; " + hint;
}

// The arguments after the command's name: the port, then what the command itself takes.
bool ParseArguments(const CommandSpec& cmd, const std::vector<std::string_view>& positional, CliArgs& args,
                    std::string* error)
{
    // The ports command has no arguments, so there is no second word to read as a port.
    if (cmd.command == CliCommand::kPorts)
        return true;
    const auto port = CliParsePort(positional[1]);
    if (!port) {
        *error = BadPort(positional[1], args);
        return false;
    }
    args.port = *port;

    if (cmd.command == CliCommand::kWrite) {
        // Skips the command's name and the port. The table guarantees at least one word after
        // them.
        const std::vector<std::string_view> words(positional.begin() + 2, positional.end());
        for (const std::string& text : AssignmentTexts(words)) {
            const auto a = CliParseAssignment(text, error);
            // The first bad assignment ends the parsing. Those before it remain in args.writes,
            // which callers must not use when ok is false.
            if (!a)
                return false;
            args.writes.push_back(*a);
        }
    } else if (cmd.command == CliCommand::kSelfTest) {
        return ParseSelfTest(cmd, positional, args, error);
    } else if (cmd.command == CliCommand::kRun) {
        // Only the path is kept; the plan itself is not opened during parsing.
        args.planPath = std::string(positional[2]);
    }
    return true;
}

} // namespace

CliParseResult CliParse(const std::vector<std::string>& argv)
{
    CliParseResult r;
    Scanned scanned;
    if (!Scan(argv, scanned, r.args, &r.error))
        return r;
    // Tested before the command is looked at, so --help also works without a command, with an
    // unknown one or with missing arguments.
    if (scanned.instead) {
        r.args.command = *scanned.instead;
        r.ok = true;
        return r;
    }
    const std::vector<std::string_view>& positional = scanned.positional;
    if (positional.empty())
        return Bad(r, "no command given");

    const CommandSpec* cmd = nullptr;
    for (const CommandSpec& c : kCommands)
        if (c.name == positional[0])
            cmd = &c;
    if (!cmd)
        return Bad(r, "unknown command " + Quoted(positional[0]));
    const size_t args = positional.size() - 1;
    // Has to come before ParseArguments, which reads the positional words by index.
    if (args < cmd->minArgs || args > cmd->maxArgs) {
        return Bad(r, std::string(args < cmd->minArgs ? "missing arguments" : "too many arguments") +
                          "; usage: brisko-cli " + Form(*cmd));
    }
    r.args.command = cmd->command;

    // All held options are checked for belonging before any value is read. ports --cycles x is
    // thus reported as a misplaced option and not as a bad number.
    for (size_t i = 0; i < std::size(kOptions); ++i)
        if (scanned.given[i] && !(kOptions[i].commands & CommandBit(cmd->command)))
            return Bad(r, Flag(kOptions[i]) + " belongs to " + CommandsTaking(kOptions[i]));
    // Applies the options in table order, not in the order typed. With several bad values the
    // message is about the first one in the table.
    for (size_t i = 0; i < std::size(kOptions); ++i)
        if (scanned.given[i] && !Apply(kOptions[i], *scanned.given[i], r.args, &r.error))
            return r;
    r.ok = ParseArguments(*cmd, positional, r.args, &r.error);
    return r;
}

std::string CliTestStateText(uint8_t state)
{
    std::string text;
    // Converts one UTF-16 unit at a time and puts a question mark for each one outside ASCII, so a
    // character made of two units gives two marks.
    for (const char16_t c : TestStateText(state))
        text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
}

// The lists of commands, self-tests, variables and options come from the tables and the catalogue.
// The paragraphs written out as literals, such as the port numbering, the output formats and the
// exit status, do not follow the code and have to be edited along with it.
std::string CliUsage()
{
    std::string text = "Usage: brisko-cli";
    // Shows the options that take a value and belong to every command, here only --port-dir,
    // before COMMAND. The others appear in the form of their own command.
    for (const OptionSpec& o : kOptions)
        if (o.commands == kEveryCommand && !TakesNoValue(o.kind))
            text += " [" + Flag(o) + " " + std::string(o.valueName) + "]";
    text += " COMMAND [ARGUMENTS] [OPTIONS]\n"
            "Talks to a Brisko I/O test board on a serial port, for scripts and production lines.\n"
            "\n"
            "Commands:\n";
    for (const CommandSpec& c : kCommands)
        text += Entry(Form(c), 33, c.help);
    text += "\n"
            "PORT is COM<n> or <n>, 1-255. Only the number is used: on Linux it names /dev/ttyS<n-1>\n"
            "(1-32), /dev/ttyUSB<n-33> (33-64), /dev/ttyACM<n-65> (65-96), or an alias COM<n> in\n"
            "the port directory, which takes precedence.\n"
            "\n";
    std::string tests = "Self-tests (TEST):";
    for (const SelfTestName& t : kSelfTests) {
        // The last entry is found by its address, which works because the loop variable is a
        // reference into the table. An entry reads "can0 = comm 1 (CAN 0)", followed by a comma
        // or, at the end, a full stop.
        tests += " " + std::string(t.name) + " = " + std::string(KindName(t.test)) + " " + std::to_string(t.selection) + " (" +
                 std::string(t.what) + ")" + (&t == std::end(kSelfTests) - 1 ? "." : ",");
    }
    text += Wrapped(tests, 88);
    text += "\n";
    text += VariablesParagraph();
    text += "\n"
            "Output of read and watch (--format):\n"
            "  text   NAME[index]=VALUE or NAME=VALUE a line; watch puts the milliseconds since\n"
            "         connecting and a space first (152 IO_DIG_IN[0]=129)\n"
            "  csv    the header ms,name,index,value, then a line per value (152,IO_DIG_IN,0,129)\n"
            "  jsonl  an object per line: {\"ms\":152,\"name\":\"IO_DIG_IN\",\"index\":0,\"value\":129}\n"
            "Values are in decimal; index is 0 for variables without channels. read prints each\n"
            "variable once in catalogue order, ms being when its value arrived.\n"
            "\n"
            "Test plans (run): an XML file <TestPlan name=\"...\" [stop-on-failure=\"true\"]> of\n"
            "<Test name=\"...\"> elements, each a list of steps:\n"
            "  <Write var=\"NAME[index]\" value=\"V\"/>     as the write command writes it\n"
            "  <Expect var=\"NAME[index]\" value=\"V\" | min=\"A\" max=\"B\" [mask=\"M\"] [timeout-ms=\"T\"]/>\n"
            "        the next fresh value holds the condition, or one does within T ms\n"
            "  <SelfTest test=\"TEST\" [expect=\"OK|ERROR|NO RESPONSE\"] [timeout-s=\"S\"]/>\n"
            "  <Wait ms=\"T\"/>\n"
            "A test fails at its first failing step and the run goes on with the next test. The\n"
            "plan is read whole before connecting; a fault in it is reported as FILE:LINE:COLUMN.\n"
            "\n"
            "Options:\n";
    for (const OptionSpec& o : kOptions) {
        // Options with a short name show it first, as in "-h, --help". Those without start
        // directly with the long form.
        const std::string head = (o.shortName ? std::string("-") + o.shortName + ", " : std::string()) + Flag(o) +
                                 (o.valueName.empty() ? "" : " " + std::string(o.valueName));
        text += Entry(head, 19, o.help);
    }
    text += "\n"
            "Exit status (brisko-board uses 1 and 2 alike):\n"
            "  0  success\n"
            "  1  usage error (unknown command, option or variable, index out of range, value too\n"
            "     large for the variable, variable not writable), a plan that cannot be read, or a\n"
            "     report that cannot be written\n"
            "  2  the port could not be opened (\"Connection failure!\" and the reason)\n"
            "  3  the link failed (\"Communication failure\"), the board did not answer in time, or\n"
            "     its answers were cut short (the variables that never arrived are named)\n"
            "  4  the board answered with an error (its error code is printed)\n"
            "  5  a self-test did not end in OK, or did not end in time\n"
            "  6  run: a test of the plan failed\n"
            "  128+signal  read, write, selftest or run interrupted by SIGINT or SIGTERM\n";
    return text;
}

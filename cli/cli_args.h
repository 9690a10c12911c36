#pragma once
// Command line of brisko-cli: the commands and their arguments, checked against the board
// catalogue before anything touches a port, and the help text made from the same tables.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com_ports.h"

// brisko-board uses the same statuses for a usage error and a line it cannot open.
enum CliExit : int {
    kCliExitOk = 0,
    kCliExitUsage = 1,
    kCliExitNoPort = 2,   // the port could not be opened
    kCliExitLink = 3,     // the link failed, the board did not answer in time, or its answers
                          // were cut short
    kCliExitRefused = 4,  // the board answered a request with an error
    kCliExitTestFail = 5, // a self-test ended other than OK, or did not end in time
};

enum class CliCommand { kHelp, kVersion, kPorts, kRead, kWatch, kWrite, kSelfTest, kMonitor, kStats };
enum class CliTest { kComm, kTwi };
// How read and watch print their values.
enum class CliFormat : uint8_t {
    kText,  // NAME[index]=VALUE; watch puts the milliseconds since connecting and a space first
    kCsv,   // a header ms,name,index,value, then a line per value
    kJsonl, // an object per line: {"ms":152,"name":"IO_DIG_IN","index":0,"value":129}
};

// One NAME[index]=VALUE of the write command, resolved against the catalogue.
struct CliAssignment {
    uint16_t number = 0;
    uint8_t index = 0;
    uint8_t size = 0; // value bytes, from the catalogue
    uint32_t value = 0;
};

struct CliArgs {
    CliCommand command = CliCommand::kHelp;
    std::string portDir; // empty: BRISKO_PORT_DIR, else the per-user port directory
    unsigned port = 0;   // 1-255
    uint32_t cycles = 1; // read: complete steady lists after the first-run read
    std::optional<uint32_t> watchMs; // watch, monitor, stats: how long; none: until interrupted
    std::optional<uint32_t> timeoutMs; // read, write, selftest: give up after this long
    CliFormat format = CliFormat::kText; // read, watch
    bool changes = false;                // watch: after the first complete set, changed values only
    CliTest test = CliTest::kComm;
    uint8_t selection = 0; // selftest: comm 1-7, twi 1-4
    std::vector<CliAssignment> writes;
    bool printStats = false; // monitor: the link statistics at the end
};

struct CliParseResult {
    bool ok = false;
    CliArgs args;
    std::string error; // why not ok, one line without the program name
};

// argv without the program name.
CliParseResult CliParse(const std::vector<std::string>& argv);

// "COM7", "com7" or "7": the number 1-255, nothing else.
std::optional<unsigned> CliParsePort(std::string_view text);

// The alias directory for a --port-dir value: it, else $BRISKO_PORT_DIR, else empty (the
// per-user directory).
std::string CliPortDir(const std::string& option);

// Decimal or 0x hexadecimal, at most 32 bits, nothing else.
std::optional<uint32_t> CliParseValue(std::string_view text);

// NAME[index]=VALUE or NAME=VALUE for a variable without channels; blanks around the name, the
// "=" and the value are left out.
std::optional<CliAssignment> CliParseAssignment(std::string_view text, std::string* error);

// Non-negative seconds with at most three decimals ("2", "0.5"), in milliseconds.
std::optional<uint32_t> CliParseSeconds(std::string_view text);

// The comm or TWI state text as plain ASCII.
std::string CliTestStateText(uint8_t state);

// The help text: the commands and options of the tables CliParse reads, the catalogue's variables.
std::string CliUsage();

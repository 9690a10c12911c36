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
    kCliExitPlanFailed = 6, // run: a test of the plan failed
};

// How long read, write and run wait for an answer that brings something new, and how long
// selftest (and a plan's SelfTest step) waits for a self-test to end, unless told otherwise.
constexpr uint32_t kCliExchangeTimeoutMs = 10000;
constexpr uint32_t kCliSelfTestTimeoutMs = 30000;

enum class CliCommand { kHelp, kVersion, kPorts, kRead, kWatch, kWrite, kSelfTest, kMonitor, kStats, kRun };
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
    std::string planPath;  // run: the test plan
    std::string junitPath; // run: where the JUnit report goes; empty: none
    std::string jsonPath;  // run: where the JSON report goes; empty: none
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

// A variable named as the write command names it.
struct CliVariable {
    uint16_t number = 0;
    uint8_t index = 0;
};
enum class CliVarUse : uint8_t { kRead, kWrite };

// NAME[index], or NAME for a variable without channels, resolved against the catalogue; for
// kWrite the variable must be writable. Blanks around it are left out.
std::optional<CliVariable> CliParseVariable(std::string_view text, CliVarUse use, std::string* error);

// NAME[index]=VALUE or NAME=VALUE for a variable without channels; blanks around the name, the
// "=" and the value are left out.
std::optional<CliAssignment> CliParseAssignment(std::string_view text, std::string* error);

// A self-test by its name (can0 ... twi3): which test it is and the selection that starts it.
struct CliSelfTest {
    CliTest test = CliTest::kComm;
    uint8_t selection = 0;
};
std::optional<CliSelfTest> CliSelfTestByName(std::string_view name);
// "can0, can1, ... or twi3".
std::string CliSelfTestNameList();
// The variable that starts a test of the kind, and the one that tells its state.
uint16_t CliTestSelectVar(CliTest test);
uint16_t CliTestStateVar(CliTest test);

// Non-negative seconds with at most three decimals ("2", "0.5"), in milliseconds.
std::optional<uint32_t> CliParseSeconds(std::string_view text);

// The comm or TWI state text as plain ASCII.
std::string CliTestStateText(uint8_t state);

// The help text: the commands and options of the tables CliParse reads, the catalogue's variables.
std::string CliUsage();

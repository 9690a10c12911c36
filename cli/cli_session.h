#pragma once
// A connection of brisko-cli to the board, made as the window makes it: the stack opened on the
// port, the hooks installed, a poll thread running PollThreadMain. The hooks run on the poll
// thread; they queue events, which the main thread takes with CliSessionWait. A link failure
// also ends the connection from inside its hook, so nothing goes out after the give-up.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CliEvent {
    enum Kind : uint8_t {
        kValue,   // a value of a list answer or of a notice
        kMissing, // a variable of a list answer whose value was not there
        kWritten, // a write was confirmed
        kError,   // the board answered a request with an error
        kShort,   // the board's answer to a request was cut short (kMissing follows for a read)
        kFailure, // a request got no answer after all resends; the connection is closed
    };
    Kind kind;
    bool fromList;       // kValue: from a list answer, not a notice
    bool refused;        // kShort: the answer was an error answer, cut before its code
    uint8_t requestType; // kError, kShort: message type of the request answered
    uint8_t tag;         // kWritten, kError, kShort: sequence number of the request answered
    uint16_t code;       // kError
    uint32_t id;         // kValue, kMissing, kWritten; kError and kShort of a write: the identifier written
    uint32_t value;      // kValue
    uint32_t ms;         // milliseconds from the connection's opening to the event
};

enum class CliWake { kEvents, kSignal, kDeadline };

// Takes the stop requests (Ctrl-C; SIGTERM on POSIX, the console's closing on Windows) for
// CliSessionWait (platform/interrupt.h). On POSIX it blocks SIGINT and SIGTERM in this and every
// thread started later, so call it before any thread is started.
bool CliStopSignalsInstall();

// Opens the stack on the port, installs the hooks and starts the poll thread. On failure the
// reason the stack would not open is in *reason (may be empty) and nothing stays open.
bool CliSessionOpen(unsigned port, std::string* reason);
struct CliQueuedWrite {
    uint32_t id;
    uint8_t size; // 1, 2 or 4
    uint32_t value;
};
// Sends the writes in order, each queued by the poll thread as soon as the board has confirmed
// the one before: no read goes between them, and nothing follows a refused write.
bool CliSessionWriteInOrder(const std::vector<CliQueuedWrite>& writes);

// Closes the stack and ends the poll thread; events not yet taken are dropped.
void CliSessionClose();
// Waits until events arrive (appended to out), a stop signal came (*signal set), or the
// deadline passes; without a deadline it waits for events or a signal only.
CliWake CliSessionWait(std::vector<CliEvent>& out, std::optional<std::chrono::steady_clock::time_point> deadline,
                       int* signal);

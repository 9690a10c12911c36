#pragma once
// The virtual board: the board side of the link, running its own thread on a pseudo-terminal it
// creates (with a COM alias), on a serial device, or on a line in memory of this process, with
// faults that can be switched on.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Message classes as the board sends them; requests must carry kBoardClassRequest.
constexpr uint8_t kBoardClassRequest = 0x80;
constexpr uint8_t kBoardClassAnswer = 0x00;
constexpr uint8_t kBoardClassError = 0x40;
constexpr uint8_t kBoardClassNotice = 0x20;

constexpr uint8_t kBoardMsgVarValue = 0xE2;
constexpr uint8_t kBoardMsgVarWrite = 0xE3;
constexpr uint8_t kBoardMsgByte = 0xE6;
constexpr uint8_t kBoardMsgVarList = 0xEB;

// Codes of the board's error answers (class 0x40, 16-bit code little-endian after the type).
// Messages shorter than class, sequence and type get no answer at all.
enum BoardError : uint16_t {
    kBoardErrMalformed = 0x0001,   // too short or long, count and length disagree, or class not 0x80
    kBoardErrUnknownType = 0x0002, // a type the board does not serve
    kBoardErrNotWritable = 0x0003, // write of a read-only or unknown variable, or a channel out of range
    kBoardErrWrongSize = 0x0004,   // write whose value is not the variable's size
    kBoardErrBadValue = 0x0005,    // a value the variable does not take: XBUS_TEST 0 or above 3,
                                   // COMM_TEST_SELECT above 7, TWI_TEST_SELECT above 4
    kBoardErrInjected = 0x00EE,    // default code of injected error answers
};

// Line rate of 115200 baud 8N1: ten bit times per byte.
constexpr unsigned kBoardLineBytesPerSecond = 11520;

struct BoardFaults {
    unsigned dropEveryNth = 0;    // drop answer N, 2N, 3N ... (0: off)
    long dropAllAfter = -1;       // let the first N answers out, drop every later one (-1: off)
    unsigned corruptCrcEveryNth = 0; // flip the CRC of answer N, 2N ... (0: off)
    unsigned delayMs = 0;         // hold every answer this long after its request arrived
    unsigned errorEveryNth = 0;   // answer request N, 2N ... with an error answer, leaving the model alone (0: off)
    uint16_t errorCode = kBoardErrInjected;
    unsigned noiseBytes = 0;      // bytes of noise (never DLE) sent before every frame
    unsigned noticeIntervalMs = 0; // send MSG_VAR_VALUE and MSG_BYTE notices alternately (0: off)
    bool pace = false;            // both directions at the line rate, as on a real cable
    // Answers too short for their type, as a lax board sends them (0: off).
    unsigned shortErrorEveryNth = 0; // request N, 2N ...: an error answer with one byte of its code
    unsigned shortWriteEveryNth = 0; // write answer N, 2N ...: one byte of the identifier written
    unsigned shortListEveryNth = 0;  // list answer N, 2N ...: the count kept, the last identifier and
                                     // every value left out
    unsigned cutValueEveryNth = 0;   // list answer N, 2N ...: the last byte of its values left out
    unsigned unknownIdEveryNth = 0;  // list answer N, 2N ...: an identifier of a variable without a
                                     // size (kBoardUnknownVar) put first, taking no value bytes
};

// The variable number of the identifier that the unknown-identifier fault puts into list answers.
constexpr uint16_t kBoardUnknownVar = 0xFFF;

struct BoardCapabilities {
    uint8_t canCount = 2;
    uint8_t uartCount = 4;
    bool linkPresent = true;      // the kvLink2 extension link
    uint8_t twiDeviceCount = 4;
    bool xbusTest = true;         // false: XBUS_TEST reads 0 and writes of it are refused
    uint8_t commFailMask = 0;     // bit n-1 set: the comm test of selection n ends in ERROR
    uint8_t twiFailMask = 0;      // bit d set: the test of TWI device d ends in ERROR
    bool xbusFail = false;        // a running XBUS test turns to 4 (error) after the test time
};

// The board's time base, monotonic. Tests inject a ManualBoardClock and step it.
class BoardClock {
public:
    virtual ~BoardClock() = default;
    virtual std::chrono::nanoseconds Now() = 0;
};

class ManualBoardClock final : public BoardClock {
public:
    explicit ManualBoardClock(std::chrono::nanoseconds start = std::chrono::hours(1));
    std::chrono::nanoseconds Now() override;
    void Advance(std::chrono::nanoseconds step);

private:
    std::atomic<int64_t> m_now;
};

struct BoardOptions {
    std::string portDir;          // empty: DefaultPortDirectory()
    unsigned comNumber = 0;       // 0: the first free number from 200 up
    BoardFaults faults;
    BoardCapabilities capabilities;
    std::chrono::milliseconds selfTestTime{1500}; // how long a comm or TWI test runs
    std::shared_ptr<BoardClock> clock;            // null: CLOCK_MONOTONIC
    std::optional<int32_t> rtcStart;              // null: the PC's local time, counted as UTC
    uint32_t calibration = 17u << 21;             // bits 21-25: the calibration value
    // Every variable the tool polls answers each read with another value than the read before
    // (digital ports, analog inputs, clock, calibration, test and XBUS states and lines), so a
    // window has something new to show for every value; capabilities, selections and analog
    // outputs stay as they are. For benchmarks.
    bool churn = false;
    // Called on the board's thread for every frame taken from the line, with one line of text
    // that says what came and what the board did ("t=152 seq=0 type=0xEB len=8 answer");
    // null: nothing is logged.
    std::function<void(const std::string&)> log;
    bool logFrames = false;                       // keep every message of the line (Frames())
};

// A message of the board's log: one it took from the line with a good CRC, or one it put on the
// line whole (dropped answers are not), in the order they crossed it.
struct BoardLoggedFrame {
    bool sent = false;         // false: received from the tool
    bool crcCorrupted = false; // sent with a CRC that does not match
    std::vector<uint8_t> message; // without its CRC
};

struct BoardWrite {
    uint32_t id;
    std::vector<uint8_t> value;
};

struct BoardStats {
    uint64_t bytesReceived = 0;
    uint64_t bytesSent = 0;
    uint64_t framesBadCrc = 0;    // ignored, never answered
    uint64_t framesDropped = 0;   // cut short or too long on the line
    uint64_t requestsReceived = 0; // frames with a good CRC
    uint64_t answersSent = 0;     // answers and error answers that went out
    uint64_t answersDropped = 0;
    uint64_t crcsCorrupted = 0;
    uint64_t errorAnswers = 0;    // error answers sent, injected ones included
    uint64_t noticesSent = 0;
    uint64_t framesWaiting = 0;   // queued and not yet wholly on the line
    // In order of arrival; past 65536 entries the older half is let go.
    std::vector<uint8_t> sequences; // sequence number of every request
    std::vector<BoardWrite> writes; // every write the board took from the line
};

class BoardTransport;

class VirtualBoard {
public:
    // Creates a pseudo-terminal and its alias COM<n>; null (and *error set) on failure.
    static std::unique_ptr<VirtualBoard> StartOnPty(const BoardOptions& options, std::string* error = nullptr);
    // Runs on a serial device (raw 8N1 115200); no alias is made, ComNumber() is 0.
    static std::unique_ptr<VirtualBoard> StartOnDevice(const std::string& path, const BoardOptions& options,
                                                       std::string* error = nullptr);
    // Runs on a line in memory that the serial driver of this process opens as COM<n>
    // (platform/loopback_port.h): options.comNumber, or the first free number from 200. For
    // systems without pseudo-terminals; the port directory is not used.
    static std::unique_ptr<VirtualBoard> StartInProcess(const BoardOptions& options, std::string* error = nullptr);
    ~VirtualBoard(); // Stop()

    unsigned ComNumber() const;
    std::string DevicePath() const; // the slave pty (/dev/pts/N), the device given, or "COM<n> in this process"
    std::string AliasPath() const;  // the COM<n> link, empty on a device

    // Takes effect at once; the counts behind "every Nth" and "after N" start again from here.
    void SetFaults(const BoardFaults& faults);
    void SetCapabilities(const BoardCapabilities& capabilities);

    // The value bytes the board would answer for a read now; empty for a size-0 variable.
    std::vector<uint8_t> Get(uint32_t id) const;
    uint32_t GetValue(uint32_t id) const; // the same, little-endian into a word
    // A writable variable is written as from the line (false where the line would get an error),
    // though not counted in the stats; a read-only one is pinned to the value from now on.
    bool Set(uint32_t id, uint32_t value);

    BoardStats Stats() const;
    void ResetStats();
    // The log of BoardOptions::logFrames, oldest first; past 65536 entries the older half is let go.
    std::vector<BoardLoggedFrame> Frames() const;
    // Waits until pred(stats) holds or the timeout passes; true when it held.
    bool WaitFor(const std::function<bool(const BoardStats&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    void Stop(); // ends the thread, closes the line, removes the alias; idempotent

    struct Impl;

private:
    explicit VirtualBoard(std::unique_ptr<Impl> impl);
    static std::unique_ptr<VirtualBoard> Start(std::unique_ptr<BoardTransport> transport, const BoardOptions& options);
    std::unique_ptr<Impl> m_impl;
};

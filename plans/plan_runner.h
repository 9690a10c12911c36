#pragma once
// Runs a test plan over a connection to the board: each test's steps in order, a test failing at
// its first failing step, the run going on with the next test unless the plan stops on failure,
// and ending at once when the link fails or a stop signal comes. The connection is a seam,
// PlanLink: brisko-cli's session implements it, and its clock is the one every time-out and
// duration is taken from, so a test may give it time of its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plans/plan.h"

using PlanClock = std::chrono::steady_clock;
using PlanTime = PlanClock::time_point;

// What came from the board, in the order it came.
struct PlanEvent {
    enum Kind : uint8_t {
        kValue,      // a value of a list answer or of a notice
        kWritten,    // the board confirmed a write
        kRefused,    // the board answered a request with an error
        kCutShort,   // the board's answer to a request was cut short
        kLinkFailed, // a request got no answer after all resends; the connection is closed
    };
    Kind kind = kValue;
    bool ofWrite = false; // kRefused, kCutShort: the request was the write of id
    bool hasCode = false; // kRefused: the error code came (an error answer may be cut before it)
    uint16_t code = 0;    // kRefused
    uint8_t tag = 0;      // kWritten: sequence number of the request answered
    uint32_t id = 0;
    uint32_t value = 0; // kValue
};

enum class PlanWake { kEvents, kDeadline, kSignal };

class PlanLink {
public:
    virtual ~PlanLink() = default;
    virtual PlanTime Now() = 0;
    // Queues a write; false when the connection takes no more.
    virtual bool Write(uint32_t id, uint8_t size, uint32_t value) = 0;
    // A fresh value of the variable is wanted: one the steady poll does not read is read now.
    virtual void Refresh(uint32_t id) = 0;
    // Waits until events arrive (appended to out), a stop signal comes (its number in *signal),
    // or the deadline passes.
    virtual PlanWake Wait(std::vector<PlanEvent>& out, PlanTime deadline, int* signal) = 0;
};

enum class PlanOutcome : uint8_t {
    kPassed,
    kFailed, // a step's condition did not hold, or the board refused it
    kError,  // the run ended in it: the link failed, the board stopped answering, a stop signal
    kNotRun,
};

// Values and states are kept in the order seen, a repeat of the one before left out, up to this many.
constexpr size_t kPlanKeptValues = 64;

struct PlanStepResult {
    PlanOutcome outcome = PlanOutcome::kNotRun;
    std::chrono::milliseconds duration{0};
    std::string expected; // Expect: the condition; SelfTest: the state it must end in
    std::string seen;     // the value or state that decided, empty when none came
    std::string message;  // why it did not pass
    std::vector<uint32_t> values; // Expect: values seen; SelfTest: states seen after it started
    uint32_t moreValues = 0;      // changes seen beyond those kept
    std::optional<uint32_t> last; // the last value or state seen
};

struct PlanTestResult {
    PlanOutcome outcome = PlanOutcome::kNotRun;
    std::chrono::milliseconds duration{0};
    std::optional<size_t> failedStep; // the step that failed or that the run ended in
    // Why it did not pass: "step 2 (Expect IO_DIG_IN[0], line 4): expected 0x55, seen 0x0";
    // for a test not run, why not.
    std::string message;
    std::vector<PlanStepResult> steps; // one per step of the test
};

enum class PlanEnd : uint8_t {
    kCompleted,    // every test ran
    kStopped,      // a test failed and the plan stops on failure
    kLinkFailed,   // the link failed
    kNoAnswer,     // the board answered but never with what a step waited for
    kInterrupted,  // a stop signal
    kNotConnected, // the connection could not be made
};

struct PlanRunResult {
    PlanEnd end = PlanEnd::kCompleted;
    int signal = 0;                 // kInterrupted
    std::string endReason;          // for an end before the last test: what happened
    std::optional<size_t> endTest;  // the test that was running then
    std::vector<PlanTestResult> tests;
    std::chrono::milliseconds duration{0};

    size_t Count(PlanOutcome outcome) const;
};

struct PlanRunOptions {
    // How long a step waits for an answer that brings what it needs (a confirmation, a value).
    std::chrono::milliseconds answerLimit{10000};
    // Called as each test ends, run or not, with its index.
    std::function<void(size_t, const PlanTestResult&)> testEnded;
};

PlanRunResult RunPlan(const TestPlan& plan, PlanLink& link, const PlanRunOptions& options = {});

// The result of a run that could not connect: the first test ends in the reason, none is run.
PlanRunResult PlanNotConnected(const TestPlan& plan, const std::string& reason);

// "step 2 (Expect IO_DIG_IN[0], line 4)".
std::string PlanStepPlace(const PlanTest& test, size_t step);

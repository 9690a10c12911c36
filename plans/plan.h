#pragma once
// A test plan as read from its file: tests made of steps, each with the line it stands on, and
// what an expectation means and how its numbers are shown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct PlanWrite {
    uint32_t id = 0;
    uint8_t size = 0; // value bytes, from the catalogue
    uint32_t value = 0;
};

// The value seen, under the mask when there is one, equals `value` or lies within min and max
// (either may be left out).
struct PlanExpect {
    uint32_t id = 0;
    std::optional<uint32_t> value;
    std::optional<uint32_t> min;
    std::optional<uint32_t> max;
    std::optional<uint32_t> mask;
    uint32_t timeoutMs = 0; // 0: the next fresh value decides
    bool hex = false;       // the plan wrote a number of it in hexadecimal: so are values shown
};

struct PlanSelfTest {
    std::string test; // can0 ... twi3
    uint32_t selectId = 0; // COMM_TEST_SELECT or TWI_TEST_SELECT
    uint32_t stateId = 0;  // COMM_TEST_STATE or TWI_TEST_STATE
    uint8_t selection = 0;
    uint8_t expect = 2; // the state it must end in: 2 OK, 3 ERROR, 4 NO RESPONSE
    uint32_t timeoutMs = 0;
};

struct PlanWait {
    uint32_t ms = 0;
};

struct PlanStep {
    unsigned line = 0;
    std::variant<PlanWrite, PlanExpect, PlanSelfTest, PlanWait> action;
};

struct PlanTest {
    std::string name; // UTF-8, as every text of a plan
    unsigned line = 0;
    std::vector<PlanStep> steps;
};

struct TestPlan {
    std::string name;
    bool stopOnFailure = false;
    std::vector<PlanTest> tests;
};

// The longest time a plan may give a step: a day.
constexpr uint32_t kPlanMaxMs = 86400000;

// The step's element name: "Write", "Expect", "SelfTest" or "Wait".
std::string_view PlanStepKind(const PlanStep& step);
// The step in a few words: "Write IO_DIG_OUT[0]=0x55", "Expect IO_DIG_IN[0]", "SelfTest can0",
// "Wait 200 ms".
std::string PlanStepTitle(const PlanStep& step);

// Whether the value seen meets the expectation.
bool PlanHolds(const PlanExpect& expect, uint32_t seen);
// A number as the expectation shows it: 0x55 when the plan wrote hexadecimal, else 85.
std::string PlanNumberText(const PlanExpect& expect, uint32_t value);
// The condition: "0x55", "4000 to 5000", "at least 4000", "at most 5000", each followed by
// " under mask 0xF0" where there is one.
std::string PlanConditionText(const PlanExpect& expect);
// A value seen: "0x17", with " (0x7 under the mask)" where there is one.
std::string PlanSeenText(const PlanExpect& expect, uint32_t seen);

/*
 * Gives the steps of a plan their wording and decides whether a value seen meets an expectation.
 * The texts for a step are picked by the type its variant holds. Those for a condition follow the
 * same order as the check itself: an exact value first, then the range, with the mask applied to
 * what was seen.
 */
#include "plans/plan.h"

#include <cstdio>

#include "board/values.h"

namespace {

// Gathers the call operators of several lambdas into one overload set, so std::visit picks the
// lambda by the alternative's type. With no catch-all among them, a new alternative does not
// compile until each visit handles it.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Clang before 17 deduces no aggregate's arguments without it.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace

std::string_view PlanStepKind(const PlanStep& step)
{
    return std::visit(Overloaded{[](const PlanWrite&) { return std::string_view("Write"); },
                                 [](const PlanExpect&) { return std::string_view("Expect"); },
                                 [](const PlanSelfTest&) { return std::string_view("SelfTest"); },
                                 [](const PlanWait&) { return std::string_view("Wait"); }},
                      step.action);
}

std::string PlanStepTitle(const PlanStep& step)
{
    const std::string kind(PlanStepKind(step));
    return std::visit(Overloaded{[&](const PlanWrite& w) { return kind + " " + VarValueText(w.id, w.value); },
                                 [&](const PlanExpect& e) { return kind + " " + VarText(e.id); },
                                 [&](const PlanSelfTest& t) { return kind + " " + t.test; },
                                 [&](const PlanWait& w) { return kind + " " + std::to_string(w.ms) + " ms"; }},
                      step.action);
}

bool PlanHolds(const PlanExpect& expect, uint32_t seen)
{
    // Without a mask all bits count. Seen 0x17 under mask 0x0F gives 0x07, which meets a value of
    // 0x07 although the raw number differs.
    const uint32_t v = seen & expect.mask.value_or(0xFFFFFFFFu);
    if (expect.value)
        return v == *expect.value;
    // A bound left out passes, so with neither bound this is true for whatever was seen.
    return (!expect.min || v >= *expect.min) && (!expect.max || v <= *expect.max);
}

std::string PlanNumberText(const PlanExpect& expect, uint32_t value)
{
    if (!expect.hex)
        return std::to_string(value);
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string PlanConditionText(const PlanExpect& expect)
{
    std::string text;
    if (expect.value)
        text = PlanNumberText(expect, *expect.value);
    else if (expect.min && expect.max)
        text = PlanNumberText(expect, *expect.min) + " to " + PlanNumberText(expect, *expect.max);
    else if (expect.min)
        text = "at least " + PlanNumberText(expect, *expect.min);
    else if (expect.max)
        text = "at most " + PlanNumberText(expect, *expect.max);
    if (expect.mask)
        text += " under mask " + PlanNumberText(expect, *expect.mask);
    return text;
}

std::string PlanSeenText(const PlanExpect& expect, uint32_t seen)
{
    std::string text = PlanNumberText(expect, seen);
    if (expect.mask)
        text += " (" + PlanNumberText(expect, seen & *expect.mask) + " under the mask)";
    return text;
}

/*
 * Carries out a test plan step by step over a link and records what each step saw. RunPlan keeps
 * one StepRunner for the whole run; its Run picks the Do overload for the step's kind, and the
 * overloads pull events through Next until one decides the step or a deadline passes. A condition
 * that does not hold fails the test, and the plan's stop setting decides whether the run goes on.
 * A link failure, a stop signal or a missing answer sets abort instead, which ends the run.
 * Left-over events and the last confirmed tag pass from step to step, so steps must run in plan
 * order on the same runner.
 */
#include "plans/plan_runner.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "board/catalogue.h"
#include "board/values.h"
#include "cli/cli_args.h"

namespace {

using std::chrono::milliseconds;

// Rebuilds an id from its number and index alone, so two ids compare equal when these agree,
// whatever else either of them carries.
uint32_t Key(uint32_t id) { return VarId(VarNumber(id), VarIndex(id)); }

std::string Seconds(milliseconds ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld s", static_cast<long long>(ms.count() / 1000),
                  static_cast<long long>(ms.count() % 1000));
    return text;
}

std::string Hex16(uint16_t code)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

// What ends a run before its last test.
struct Abort {
    PlanEnd end;
    std::string reason;
    int signal = 0;
};

// Runs steps one after another over the link. Events of a batch that a step did not need wait
// for the next one: they came after what decided the step.
class StepRunner {
public:
    StepRunner(PlanLink& link, milliseconds answerLimit) : m_link(link), m_answerLimit(answerLimit) {}

    // Set by the step that ends the run and not cleared again. No step may run after that: Run
    // would turn even a passing one into an error with the old reason.
    std::optional<Abort> abort;

    PlanStepResult Run(const PlanStep& step)
    {
        const PlanTime start = m_link.Now();
        PlanStepResult r = std::visit([&](const auto& action) { return Do(action); }, step.action);
        if (abort) {
            r.outcome = PlanOutcome::kError;
            r.message = abort->reason;
        }
        r.duration = std::chrono::duration_cast<milliseconds>(m_link.Now() - start);
        return r;
    }

private:
    enum class Got { kEvent, kDeadline, kAbort };

    // Hands out one event at a time. Events already pending are served before the deadline is
    // looked at, and the loop covers a wake that brought an empty batch. A link failure is caught
    // here, so the Do overloads never see that event.
    Got Next(PlanEvent& e, PlanTime deadline)
    {
        while (m_pending.empty()) {
            std::vector<PlanEvent> batch;
            int signal = 0;
            switch (m_link.Wait(batch, deadline, &signal)) {
            case PlanWake::kSignal: abort = Abort{PlanEnd::kInterrupted, "Interrupted", signal}; return Got::kAbort;
            case PlanWake::kDeadline: return Got::kDeadline;
            case PlanWake::kEvents: break;
            }
            m_pending.insert(m_pending.end(), batch.begin(), batch.end());
        }
        e = m_pending.front();
        m_pending.pop_front();
        if (e.kind == PlanEvent::kLinkFailed) {
            abort = Abort{PlanEnd::kLinkFailed, "Communication failure"};
            return Got::kAbort;
        }
        return Got::kEvent;
    }

    // A confirmation of a write of id; an answer that came twice (to a request and to its
    // resend) confirms one write.
    bool Confirms(const PlanEvent& e, uint32_t id)
    {
        if (e.kind != PlanEvent::kWritten || Key(e.id) != Key(id) || (m_lastTag && *m_lastTag == e.tag))
            return false;
        m_lastTag = e.tag;
        return true;
    }

    // Why the board did not take the write of id=value, or empty when e is not about it.
    static std::string NotTaken(const PlanEvent& e, uint32_t id, uint32_t value)
    {
        if ((e.kind != PlanEvent::kRefused && e.kind != PlanEvent::kCutShort) || !e.ofWrite || Key(e.id) != Key(id))
            return {};
        const std::string what = VarValueText(id, value);
        if (e.kind == PlanEvent::kCutShort)
            return "the board's answer to " + what + " was cut short";
        if (!e.hasCode)
            return "the board refused " + what + ": its error answer was cut short before the code";
        return "the board refused " + what + ": error code " + Hex16(e.code);
    }

    void NoAnswer(std::string what) { abort = Abort{PlanEnd::kNoAnswer, what + " within " + Seconds(m_answerLimit)}; }

    // Drops a value only when it equals the one just before it: 5, 5, 7, 5 is kept as 5, 7, 5.
    // When the list is full, further changes are only counted, but last still follows each value,
    // since the Expect step chooses its deadline by it.
    static void Keep(PlanStepResult& r, uint32_t v)
    {
        if (!r.last || *r.last != v) {
            if (r.values.size() < kPlanKeptValues)
                r.values.push_back(v);
            else
                ++r.moreValues;
        }
        r.last = v;
    }

    static PlanStepResult Failed(PlanStepResult r, std::string message)
    {
        r.outcome = PlanOutcome::kFailed;
        r.message = std::move(message);
        return r;
    }

    PlanStepResult Do(const PlanWrite& w)
    {
        PlanStepResult r;
        if (!m_link.Write(w.id, w.size, w.value)) {
            abort = Abort{PlanEnd::kLinkFailed, "Communication failure"};
            return r;
        }
        // Events that are neither a confirmation nor a refusal of this write are dropped and do
        // not extend the deadline.
        const PlanTime deadline = m_link.Now() + m_answerLimit;
        for (PlanEvent e;;) {
            switch (Next(e, deadline)) {
            case Got::kAbort: return r;
            case Got::kDeadline: NoAnswer("no confirmation of " + VarValueText(w.id, w.value)); return r;
            case Got::kEvent: break;
            }
            if (Confirms(e, w.id)) {
                r.outcome = PlanOutcome::kPassed;
                return r;
            }
            if (std::string why = NotTaken(e, w.id, w.value); !why.empty())
                return Failed(r, why);
        }
    }

    PlanStepResult Do(const PlanExpect& x)
    {
        PlanStepResult r;
        r.expected = PlanConditionText(x);
        const PlanTime start = m_link.Now();
        const PlanTime hold = start + milliseconds(x.timeoutMs);
        // However short the time, one fresh value is always looked at.
        const PlanTime giveUp = start + std::max(milliseconds(x.timeoutMs), m_answerLimit);
        m_link.Refresh(x.id);
        for (PlanEvent e;;) {
            // Until a first value arrives the step waits up to giveUp, after that only up to hold.
            // With a timeout of 500 ms and an answer limit of 10 s, a first value at 700 ms still
            // passes if the condition holds, and otherwise fails at once because hold is over. No
            // value by 10 s ends the whole run.
            switch (Next(e, r.last ? hold : giveUp)) {
            case Got::kAbort: return r;
            case Got::kDeadline:
                if (!r.last) {
                    NoAnswer("no value of " + VarText(x.id) + " arrived");
                    return r;
                }
                return Failed(r, "expected " + r.expected + " within " + std::to_string(x.timeoutMs) + " ms, seen " + r.seen);
            case Got::kEvent: break;
            }
            if (e.kind != PlanEvent::kValue || Key(e.id) != Key(x.id))
                continue;
            Keep(r, e.value);
            r.seen = PlanSeenText(x, e.value);
            if (PlanHolds(x, e.value)) {
                r.outcome = PlanOutcome::kPassed;
                return r;
            }
            // With no time allowed the first value decides, and the message leaves out a pointless
            // "within 0 ms".
            if (x.timeoutMs == 0)
                return Failed(r, "expected " + r.expected + ", seen " + r.seen);
            if (m_link.Now() >= hold)
                return Failed(r, "expected " + r.expected + " within " + std::to_string(x.timeoutMs) + " ms, seen " + r.seen);
            m_link.Refresh(x.id);
        }
    }

    PlanStepResult Do(const PlanSelfTest& t)
    {
        PlanStepResult r;
        r.expected = CliTestStateText(t.expect);
        // One deadline covers both writes and the test itself. Running out of time fails this test
        // and does not set abort, so the run can go on even if no state was seen.
        const PlanTime deadline = m_link.Now() + milliseconds(t.timeoutMs);
        // As the window's test buttons: stop whatever runs, start the selection, ask for the state.
        if (!m_link.Write(t.selectId, 1, 0) || !m_link.Write(t.selectId, 1, t.selection)) {
            abort = Abort{PlanEnd::kLinkFailed, "Communication failure"};
            return r;
        }
        m_link.Refresh(t.stateId);
        unsigned confirmations = 0;
        for (PlanEvent e;;) {
            switch (Next(e, deadline)) {
            case Got::kAbort: return r;
            case Got::kDeadline:
                return Failed(r, "the self-test did not end within " + Seconds(milliseconds(t.timeoutMs)) +
                                     (r.last ? " (last state " + r.seen + ")" : " (no state seen)"));
            case Got::kEvent: break;
            }
            // Both writes go to the same variable, so the number of confirmations tells which is
            // still open: with none, a refusal is put down to the write of 0, afterwards to the
            // selection.
            if (std::string why = NotTaken(e, t.selectId, confirmations == 0 ? 0 : t.selection); !why.empty())
                return Failed(r, why);
            if (Confirms(e, t.selectId))
                ++confirmations;
            // States read before the board took the selection belong to the test before.
            if (e.kind != PlanEvent::kValue || Key(e.id) != Key(t.stateId) || confirmations < 2)
                continue;
            const uint8_t state = static_cast<uint8_t>(e.value);
            Keep(r, state);
            r.seen = CliTestStateText(state);
            // States 0 and 1 are recorded but do not end the step; the first state from 2 up
            // decides it. If 2 is expected, the states 1, 1, 2 are kept as 1, 2 and pass, while 1,
            // 3 fails at the 3.
            if (state < 2)
                continue;
            if (state == t.expect) {
                r.outcome = PlanOutcome::kPassed;
                return r;
            }
            return Failed(r, "expected " + r.expected + ", seen " + r.seen);
        }
    }

    PlanStepResult Do(const PlanWait& w)
    {
        PlanStepResult r;
        const PlanTime end = m_link.Now() + milliseconds(w.ms);
        // Waiting goes through Next rather than a sleep, so a link failure or stop signal still
        // ends the run during the pause. Other events, including those left over from the step
        // before, are dropped.
        for (PlanEvent e;;) {
            switch (Next(e, end)) {
            case Got::kAbort: return r;
            case Got::kDeadline: r.outcome = PlanOutcome::kPassed; return r;
            case Got::kEvent: break;
            }
        }
    }

    PlanLink& m_link;
    milliseconds m_answerLimit;
    std::deque<PlanEvent> m_pending;
    // Kept across steps on purpose: if a write confirmed with tag 7 is answered a second time, the
    // late copy must not confirm the next step's write to the same variable.
    std::optional<uint8_t> m_lastTag;
};

// Gives each step a default result, which is not-run, so that the reports can still walk plan and
// result steps side by side.
PlanTestResult NotRun(const PlanTest& test, std::string why)
{
    PlanTestResult r;
    r.message = std::move(why);
    r.steps.resize(test.steps.size());
    return r;
}

} // namespace

size_t PlanRunResult::Count(PlanOutcome outcome) const
{
    return static_cast<size_t>(
        std::count_if(tests.begin(), tests.end(), [&](const PlanTestResult& t) { return t.outcome == outcome; }));
}

std::string PlanStepPlace(const PlanTest& test, size_t step)
{
    if (step >= test.steps.size())
        return "step " + std::to_string(step + 1);
    const PlanStep& s = test.steps[step];
    return "step " + std::to_string(step + 1) + " (" + PlanStepTitle(s) + ", line " + std::to_string(s.line) + ")";
}

PlanRunResult RunPlan(const TestPlan& plan, PlanLink& link, const PlanRunOptions& options)
{
    PlanRunResult run;
    StepRunner steps(link, options.answerLimit);
    const PlanTime start = link.Now();
    // Doubles as the flag that the run is over: once it holds a reason, the remaining tests are
    // recorded with it instead of being run, so run.tests stays parallel to plan.tests.
    std::string notRun;
    for (size_t i = 0; i < plan.tests.size(); ++i) {
        const PlanTest& test = plan.tests[i];
        if (!notRun.empty()) {
            run.tests.push_back(NotRun(test, notRun));
        } else {
            PlanTestResult r;
            const PlanTime began = link.Now();
            r.outcome = PlanOutcome::kPassed;
            for (size_t s = 0; s < test.steps.size(); ++s) {
                // Once a step has not passed, the later ones get a default not-run result, which
                // keeps one entry per step. A test without steps passes.
                PlanStepResult step = r.outcome == PlanOutcome::kPassed ? steps.Run(test.steps[s]) : PlanStepResult{};
                if (r.outcome == PlanOutcome::kPassed && step.outcome != PlanOutcome::kPassed) {
                    r.outcome = step.outcome;
                    r.failedStep = s;
                    r.message = PlanStepPlace(test, s) + ": " + step.message;
                }
                r.steps.push_back(std::move(step));
            }
            r.duration = std::chrono::duration_cast<milliseconds>(link.Now() - began);
            run.tests.push_back(std::move(r));
            if (steps.abort) {
                run.end = steps.abort->end;
                run.signal = steps.abort->signal;
                run.endReason = steps.abort->reason;
                run.endTest = i;
                notRun = "not run: the run ended in test '" + test.name + "'";
            } else if (run.tests.back().outcome == PlanOutcome::kFailed && plan.stopOnFailure) {
                run.end = PlanEnd::kStopped;
                run.endTest = i;
                notRun = "not run: the plan stops on failure, and test '" + test.name + "' failed";
            }
        }
        if (options.testEnded)
            options.testEnded(i, run.tests.back());
    }
    run.duration = std::chrono::duration_cast<milliseconds>(link.Now() - start);
    return run;
}

PlanRunResult PlanNotConnected(const TestPlan& plan, const std::string& reason)
{
    PlanRunResult run;
    run.end = PlanEnd::kNotConnected;
    run.endReason = reason;
    for (size_t i = 0; i < plan.tests.size(); ++i) {
        run.tests.push_back(NotRun(plan.tests[i], "not run: the connection could not be made"));
        // The first test carries the reason as an error, so the reports show one error and the
        // rest as not run. Its failedStep stays empty, because no step was begun.
        if (i == 0) {
            run.tests[0].outcome = PlanOutcome::kError;
            run.tests[0].message = reason;
        }
    }
    if (!plan.tests.empty())
        run.endTest = 0;
    return run;
}

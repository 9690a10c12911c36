// The runner's timing and ordering on a connection of the test's own: time moves only when the
// runner waits, straight to the next thing the script has the board do, so every time-out and
// duration comes out exact. Against the real board: tests/cli/cli_plan_test.cpp.
#include <gtest/gtest.h>

#include <map>

#include "board/catalogue.h"
#include "plans/plan_reader.h"
#include "plans/plan_runner.h"

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// The script is a queue ordered by time, and the runner's waits drain it: each Wait hands over at
// most one entry and moves the clock to that entry's time. Nothing sleeps, and Write and Refresh
// take no time, so a ten-second limit passes in a single call.
class ScriptedLink final : public PlanLink {
public:
    struct Write {
        uint32_t id;
        uint32_t value;
        milliseconds at;
    };

    PlanTime Now() override { return m_now; }
    // Notes the write with its time and, while confirmWrites is set, scripts the board's answer
    // for 10 ms later. The runner meets that answer in a later Wait, not here. A test that scripts
    // its own answers has to clear confirmWrites first, or its writes would be confirmed twice.
    bool Write(uint32_t id, uint8_t, uint32_t value) override
    {
        writes.push_back({id, value, Elapsed()});
        if (confirmWrites)
            Confirm(id, Elapsed() + 10ms);
        return true;
    }
    void Refresh(uint32_t id) override { refreshes.push_back(id); }
    PlanWake Wait(std::vector<PlanEvent>& out, PlanTime deadline, int* signal) override
    {
        ++waits;
        const auto next = m_script.begin();
        // An entry due exactly at the deadline is still delivered before the deadline is reported.
        // The 100 ms case further down rests on this: the value 3 scripted for 100 ms is seen, and
        // only then is the time up.
        if (next != m_script.end() && m_start + next->first <= deadline) {
            m_now = std::max(m_now, m_start + next->first);
            // Signal number 0 marks an ordinary event. A real signal is returned alone, with
            // nothing added to out.
            if (next->second.signal) {
                *signal = next->second.signal;
                m_script.erase(next);
                return PlanWake::kSignal;
            }
            // The event has to be copied out before the erase, which invalidates next.
            out.push_back(next->second.event);
            m_script.erase(next);
            return PlanWake::kEvents;
        }
        // A deadline that has already passed leaves the clock where it is instead of turning it
        // back.
        m_now = std::max(m_now, deadline);
        return PlanWake::kDeadline;
    }

    // What the board does at a time from the start.
    void At(milliseconds at, PlanEvent e) { m_script.emplace(at, Step{e, 0}); }
    void Value(milliseconds at, uint32_t id, uint32_t value) { At(at, PlanEvent{.kind = PlanEvent::kValue, .id = id, .value = value}); }
    void Confirm(uint32_t id, milliseconds at, std::optional<uint8_t> tag = {})
    {
        // The argument of value_or is evaluated even when a tag is given, so m_tag moves on in
        // both cases. Automatic tags may therefore have gaps, but they repeat only after the byte
        // wraps.
        At(at, PlanEvent{.kind = PlanEvent::kWritten, .tag = tag.value_or(m_tag++), .id = id});
    }
    void Signal(milliseconds at, int signal) { m_script.emplace(at, Step{{}, signal}); }
    milliseconds Elapsed() const { return std::chrono::duration_cast<milliseconds>(m_now - m_start); }

    bool confirmWrites = true;
    // The word struct is needed: inside the class the method Write hides the type of the same
    // name.
    std::vector<struct Write> writes;
    std::vector<uint32_t> refreshes;
    int waits = 0;

private:
    struct Step {
        PlanEvent event;
        int signal;
    };
    // Script times are offsets from this point. It must stay declared above m_now, which is
    // initialised from it. As it lies an hour past the clock's epoch, a duration counted from the
    // epoch would be out by an hour.
    const PlanTime m_start = PlanClock::time_point(1h);
    PlanTime m_now = m_start;
    // Entries with the same time come out in the order they were put in, so a test can script two
    // events for one moment.
    std::multimap<milliseconds, Step> m_script;
    uint8_t m_tag = 100;
};

TestPlan PlanOf(const std::string& tests, bool stop = false)
{
    const std::string text = "<TestPlan name=\"p\" stop-on-failure=\"" + std::string(stop ? "true" : "false") + "\">" + tests + "</TestPlan>";
    const PlanReadResult r = ReadPlanBytes(std::vector<uint8_t>(text.begin(), text.end()), "p");
    EXPECT_TRUE(r.plan) << PlanErrorText(r.error);
    return r.plan.value_or(TestPlan{});
}

const uint32_t kIn0 = VarId(IO_DIG_IN, 0);
const uint32_t kOut0 = VarId(IO_DIG_OUT, 0);
const uint32_t kCommSelect = VarId(COMM_TEST_SELECT);
const uint32_t kCommState = VarId(COMM_TEST_STATE);

// The answer limit is how long the runner waits for a board that says nothing. It shows up below
// as the 10.000 s in a message and as a duration of 10s.
PlanRunOptions Options() { return PlanRunOptions{.answerLimit = 10s, .testEnded = {}}; }

TEST(PlanRunner, AnExpectationWithATimeoutHoldsOnTheFirstValueThatMeetsIt)
{
    const TestPlan plan = PlanOf("<Test name=\"t\"><Expect var=\"IO_DIG_IN[0]\" value=\"0x55\" timeout-ms=\"100\"/></Test>");
    ScriptedLink link;
    // The two zeros don't meet the expectation, so each leads to another refresh, but the repeated
    // one is kept only once in values. The 0x55 at 45 ms belongs to input 1 and must neither pass
    // the step nor cause a refresh. The step ends with input 0's own 0x55 at 70 ms.
    link.Value(10ms, kIn0, 0);
    link.Value(40ms, kIn0, 0);
    link.Value(45ms, VarId(IO_DIG_IN, 1), 0x55);
    link.Value(70ms, kIn0, 0x55);
    const PlanRunResult run = RunPlan(plan, link, Options());
    ASSERT_EQ(run.tests.size(), 1u);
    const PlanTestResult& t = run.tests[0];
    EXPECT_EQ(t.outcome, PlanOutcome::kPassed) << t.message;
    EXPECT_EQ(t.duration, 70ms);
    EXPECT_EQ(t.steps[0].values, (std::vector<uint32_t>{0, 0x55}));
    EXPECT_EQ(t.steps[0].seen, "0x55");
    // Asked for once at the start and again after each value that did not do.
    EXPECT_EQ(link.refreshes, (std::vector<uint32_t>{kIn0, kIn0, kIn0}));
    EXPECT_EQ(run.end, PlanEnd::kCompleted);
    EXPECT_EQ(run.duration, 70ms);
}

TEST(PlanRunner, AnExpectationThatNeverHoldsFailsWhenItsTimeIsUp)
{
    struct Case {
        const char* timeout;
        milliseconds ends;
        const char* message;
    };
    // The values are 0 at 10 ms, 1 at 40 ms, 2 at 70 ms and 3 at 100 ms. A time-out of 100
    // therefore ends on 3. A time-out of 0 judges the first value to arrive, so it ends at 10 ms
    // and its message names no time. A time-out of 25 ends between two values, with 0 still the
    // last one seen.
    const Case cases[] = {
        {"100", 100ms, "step 1 (Expect IO_DIG_IN[0], line 1): expected 0x55 within 100 ms, seen 0x3"},
        {"0", 10ms, "step 1 (Expect IO_DIG_IN[0], line 1): expected 0x55, seen 0x0"},
        {"25", 25ms, "step 1 (Expect IO_DIG_IN[0], line 1): expected 0x55 within 25 ms, seen 0x0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        const TestPlan plan = PlanOf("<Test name=\"t\"><Expect var=\"IO_DIG_IN[0]\" value=\"0x55\" timeout-ms=\"" +
                                     std::string(c.timeout) + "\"/></Test><Test name=\"next\"><Wait ms=\"5\"/></Test>");
        ScriptedLink link;
        for (int i = 0; i < 8; ++i)
            link.Value(milliseconds(10 + 30 * i), kIn0, static_cast<uint32_t>(i));
        const PlanRunResult run = RunPlan(plan, link, Options());
        ASSERT_EQ(run.tests.size(), 2u);
        EXPECT_EQ(run.tests[0].outcome, PlanOutcome::kFailed);
        EXPECT_EQ(run.tests[0].duration, c.ends);
        // failedStep counts from zero, while the message counts the same step as 1.
        EXPECT_EQ(run.tests[0].failedStep, 0u);
        EXPECT_EQ(run.tests[0].message, c.message);
        EXPECT_EQ(run.tests[0].steps[0].expected, "0x55");
        // Without stop-on-failure the run goes on.
        EXPECT_EQ(run.tests[1].outcome, PlanOutcome::kPassed);
        // Durations run from each test's own start: after the 100 ms case this test runs from 100
        // to 105 ms and still reports 5 ms.
        EXPECT_EQ(run.tests[1].duration, 5ms);
        EXPECT_EQ(run.end, PlanEnd::kCompleted);
    }
}

// However short its time, an expectation looks at one fresh value; none at all within the answer
// limit ends the run as a board that stopped answering.
TEST(PlanRunner, AnExpectationWaitsForOneFreshValueAndNoLongerThanTheAnswerLimit)
{
    const TestPlan plan = PlanOf("<Test name=\"late\"><Expect var=\"XBUS_LINES\" value=\"2\" timeout-ms=\"50\"/></Test>"
                                 "<Test name=\"never\"><Expect var=\"XBUS_LINES\" value=\"2\" timeout-ms=\"50\"/></Test>"
                                 "<Test name=\"after\"><Wait ms=\"1\"/></Test>");
    ScriptedLink link;
    // The only value comes 100 ms after the first test's time-out and still passes it, being the
    // first fresh one. The second test starts at 150 ms with the script empty, so it ends ten
    // seconds later, at 10.150 s.
    link.Value(150ms, VarId(XBUS_LINES), 2);
    const PlanRunResult run = RunPlan(plan, link, Options());
    ASSERT_EQ(run.tests.size(), 3u);
    EXPECT_EQ(run.tests[0].outcome, PlanOutcome::kPassed) << run.tests[0].message;
    EXPECT_EQ(run.tests[0].duration, 150ms);
    EXPECT_EQ(run.tests[1].outcome, PlanOutcome::kError);
    EXPECT_EQ(run.tests[1].duration, 10s);
    EXPECT_EQ(run.tests[1].message, "step 1 (Expect XBUS_LINES, line 1): no value of XBUS_LINES arrived within 10.000 s");
    // A silent board ends the whole run, even though this plan does not stop on failure. A failed
    // expectation would have let the third test run.
    EXPECT_EQ(run.tests[2].outcome, PlanOutcome::kNotRun);
    EXPECT_EQ(run.tests[2].message, "not run: the run ended in test 'never'");
    EXPECT_EQ(run.end, PlanEnd::kNoAnswer);
    EXPECT_EQ(run.endTest, 1u);
}

TEST(PlanRunner, ASelfTestCountsOnlyStatesAfterTheBoardTookItsSelection)
{
    const TestPlan plan = PlanOf("<Test name=\"ok\"><SelfTest test=\"uart1\"/></Test>"
                                 "<Test name=\"missing\"><SelfTest test=\"can1\" expect=\"OK\"/></Test>"
                                 "<Test name=\"hangs\"><SelfTest test=\"can0\" timeout-s=\"2\"/></Test>");
    ScriptedLink link;
    // The answers are scripted by hand so that states can arrive between the stop, the start and
    // their confirmations.
    link.confirmWrites = false;
    // The last test's OK, still read before the stop and the start are confirmed.
    link.Value(5ms, kCommState, 2);
    // Tag 7 at 10 ms confirms the stop, and the start is written then. The same tag at 16 ms must
    // not confirm the start; if it did, the state 4 at 18 ms would fail the test. Tag 8 at 20 ms
    // confirms it, so the states counted are those from 30 ms on: 1, 1 again and 2, which passes
    // at 90 ms.
    link.Confirm(kCommSelect, 10ms, 7);
    link.Value(15ms, kCommState, 2);
    link.Confirm(kCommSelect, 16ms, 7); // an answer that came twice confirms one write
    link.Value(18ms, kCommState, 4);
    link.Confirm(kCommSelect, 20ms, 8);
    link.Value(30ms, kCommState, 1);
    link.Value(60ms, kCommState, 1);
    link.Value(90ms, kCommState, 2);
    // The second self-test runs from 90 to 120 ms, where state 4 reads as NO RESPONSE. The third
    // starts at 120 ms and stays at state 1, Running.
    link.Confirm(kCommSelect, 100ms, 9);
    link.Confirm(kCommSelect, 110ms, 10);
    link.Value(120ms, kCommState, 4);
    link.Confirm(kCommSelect, 130ms, 11);
    link.Confirm(kCommSelect, 140ms, 12);
    link.Value(150ms, kCommState, 1);
    const PlanRunResult run = RunPlan(plan, link, Options());
    ASSERT_EQ(run.tests.size(), 3u);
    EXPECT_EQ(run.tests[0].outcome, PlanOutcome::kPassed) << run.tests[0].message;
    EXPECT_EQ(run.tests[0].duration, 90ms);
    EXPECT_EQ(run.tests[0].steps[0].values, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(run.tests[1].outcome, PlanOutcome::kFailed);
    EXPECT_EQ(run.tests[1].message, "step 1 (SelfTest can1, line 1): expected OK, seen NO RESPONSE");
    EXPECT_EQ(run.tests[2].outcome, PlanOutcome::kFailed);
    // The two seconds count from the start of the step, the 20 ms spent on confirmations included:
    // it ends at 2120 ms, not 2140 ms.
    EXPECT_EQ(run.tests[2].duration, 2000ms);
    EXPECT_EQ(run.tests[2].message, "step 1 (SelfTest can0, line 1): the self-test did not end within 2.000 s (last state Running)");
    // Stop, then start, for each test, as the window's buttons do.
    std::vector<uint32_t> values;
    for (const auto& w : link.writes) {
        EXPECT_EQ(w.id, kCommSelect);
        values.push_back(w.value);
    }
    // The zeros are the stops. None follows the last start, so a self-test that timed out is not
    // stopped by the runner.
    EXPECT_EQ(values, (std::vector<uint32_t>{0, 4, 0, 2, 0, 1}));
}

TEST(PlanRunner, ARefusedWriteFailsItsTestAndAStopOnFailurePlanGoesNoFurther)
{
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        const TestPlan plan = PlanOf("<Test name=\"refused\"><Write var=\"IO_DIG_OUT[0]\" value=\"7\"/><Wait ms=\"1\"/></Test>"
                                     "<Test name=\"next\"><Wait ms=\"3\"/></Test>",
                                     stop);
        ScriptedLink link;
        link.confirmWrites = false;
        // The refusal has to name the variable and say that it answers a write. It fails the test
        // but not the run, unlike a link failure, so the next test may still go ahead.
        link.At(12ms, PlanEvent{.kind = PlanEvent::kRefused, .ofWrite = true, .hasCode = true, .code = 3, .id = kOut0});
        std::vector<size_t> ended;
        PlanRunOptions options = Options();
        options.testEnded = [&](size_t i, const PlanTestResult&) { ended.push_back(i); };
        const PlanRunResult run = RunPlan(plan, link, options);
        ASSERT_EQ(run.tests.size(), 2u);
        EXPECT_EQ(run.tests[0].outcome, PlanOutcome::kFailed);
        EXPECT_EQ(run.tests[0].message, "step 1 (Write IO_DIG_OUT[0]=7, line 1): the board refused IO_DIG_OUT[0]=7: error code 0x0003");
        EXPECT_EQ(run.tests[0].steps[1].outcome, PlanOutcome::kNotRun);
        EXPECT_EQ(run.tests[1].outcome, stop ? PlanOutcome::kNotRun : PlanOutcome::kPassed);
        EXPECT_EQ(run.end, stop ? PlanEnd::kStopped : PlanEnd::kCompleted);
        // The callback comes for a test that was not run as well, so a caller can count on one
        // call per test in both rounds.
        EXPECT_EQ(ended, (std::vector<size_t>{0, 1}));
        if (stop) {
            EXPECT_EQ(run.tests[1].message, "not run: the plan stops on failure, and test 'refused' failed");
        }
    }
}

// The second write of a variable is confirmed by its own answer, not by the first one's answer
// that came twice.
TEST(PlanRunner, AWriteIsConfirmedByAnAnswerToIt)
{
    const TestPlan plan = PlanOf("<Test name=\"t\"><Write var=\"IO_DIG_OUT[0]\" value=\"1\"/>"
                                 "<Write var=\"IO_DIG_OUT[0]\" value=\"2\"/></Test>");
    ScriptedLink link;
    link.confirmWrites = false;
    // The first write is confirmed at 10 ms and the second goes out then. The repeat of tag 40 at
    // 20 ms is passed over and tag 41 confirms at 30 ms, which makes the second step 20 ms long.
    // Had the repeat counted, it would be 10 ms.
    link.Confirm(kOut0, 10ms, 40);
    link.Confirm(kOut0, 20ms, 40);
    link.Confirm(kOut0, 30ms, 41);
    const PlanRunResult run = RunPlan(plan, link, Options());
    EXPECT_EQ(run.tests[0].outcome, PlanOutcome::kPassed);
    EXPECT_EQ(run.tests[0].steps[0].duration, 10ms);
    EXPECT_EQ(run.tests[0].steps[1].duration, 20ms);
}

TEST(PlanRunner, ALinkFailureOrAStopSignalEndsTheRunInTheTestRunning)
{
    const TestPlan plan = PlanOf("<Test name=\"first\"><Wait ms=\"10\"/></Test><Test name=\"second\"><Wait ms=\"1000\"/></Test>"
                                 "<Test name=\"third\"><Wait ms=\"10\"/></Test>");
    for (bool signal : {false, true}) {
        SCOPED_TRACE(signal);
        ScriptedLink link;
        // A value that arrives during a Wait step must not end it early.
        link.Value(5ms, kIn0, 1);
        if (signal)
            link.Signal(300ms, 15);
        else
            link.At(300ms, PlanEvent{.kind = PlanEvent::kLinkFailed});
        const PlanRunResult run = RunPlan(plan, link, Options());
        ASSERT_EQ(run.tests.size(), 3u);
        EXPECT_EQ(run.tests[0].outcome, PlanOutcome::kPassed);
        EXPECT_EQ(run.tests[1].outcome, PlanOutcome::kError);
        // The second test starts at 10 ms and is cut off at 300 ms, hence 290 ms. It counts as an
        // error rather than a failure, and the third test is not run.
        EXPECT_EQ(run.tests[1].duration, 290ms);
        EXPECT_EQ(run.tests[1].message, std::string("step 1 (Wait 1000 ms, line 1): ") + (signal ? "Interrupted" : "Communication failure"));
        EXPECT_EQ(run.tests[2].outcome, PlanOutcome::kNotRun);
        EXPECT_EQ(run.end, signal ? PlanEnd::kInterrupted : PlanEnd::kLinkFailed);
        EXPECT_EQ(run.signal, signal ? 15 : 0);
        EXPECT_EQ(run.endTest, 1u);
        EXPECT_EQ(run.Count(PlanOutcome::kPassed), 1u);
        EXPECT_EQ(run.Count(PlanOutcome::kError), 1u);
        EXPECT_EQ(run.Count(PlanOutcome::kNotRun), 1u);
    }
}

TEST(PlanRunner, ARunThatCouldNotConnectEndsInItsFirstTest)
{
    const TestPlan plan = PlanOf("<Test name=\"a\"><Wait ms=\"1\"/></Test><Test name=\"b\"><Wait ms=\"1\"/></Test>");
    // No link is involved here. The text becomes the first test's message as it stands, without a
    // step in front, and the tests not run still list their steps.
    const PlanRunResult run = PlanNotConnected(plan, "Connection failure! no such device");
    ASSERT_EQ(run.tests.size(), 2u);
    EXPECT_EQ(run.end, PlanEnd::kNotConnected);
    EXPECT_EQ(run.tests[0].outcome, PlanOutcome::kError);
    EXPECT_EQ(run.tests[0].message, "Connection failure! no such device");
    EXPECT_EQ(run.tests[1].outcome, PlanOutcome::kNotRun);
    EXPECT_EQ(run.tests[1].steps.size(), 1u);
}

} // namespace

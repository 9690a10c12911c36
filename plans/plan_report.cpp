/*
 * Turns the result of a plan run into text for the operator, a JUnit XML document and a JSON
 * document, and writes such text to a file. The reports walk the plan and the run result side by
 * side, so test i and step s of the one must describe test i and step s of the other. The JUnit
 * builder gathers the operator lines again for its system-out, while the JSON builder sends its
 * values through a small writer that tracks commas and indentation. The builders only read what
 * they are given and keep no state between calls.
 */
#include "plans/plan_report.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "board/catalogue.h"
#include "board/values.h"
#include "cli/cli_args.h"
#include "plans/plan_text.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace {

using std::chrono::milliseconds;

// Splits whole milliseconds with integer arithmetic, so nothing is rounded: 1795 gives 1.795 and
// 52 gives 0.052. The unit is left to the caller, because the JUnit time attribute takes a bare
// number.
std::string Seconds(milliseconds ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms.count() / 1000),
                  static_cast<long long>(ms.count() % 1000));
    return text;
}

std::string Timestamp(std::time_t when)
{
    std::tm local{};
    // The epoch text stands when the calendar conversion fails, so the timestamp attribute still
    // has the right form. The time is local and carries no zone offset.
    char text[32] = "1970-01-01T00:00:00";
    if (LocalCalendarTime(when, local))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

std::string_view OutcomeName(PlanOutcome outcome)
{
    switch (outcome) {
    case PlanOutcome::kPassed: return "passed";
    case PlanOutcome::kFailed: return "failed";
    case PlanOutcome::kError: return "error";
    case PlanOutcome::kNotRun: return "not-run";
    }
    return "error";
}

// The JUnit type of an error: what ended the run.
std::string_view ErrorType(PlanEnd end)
{
    // A completed or stopped run has no cause of its own to name and falls through to the plain
    // word. PlanJUnitReport replaces the type for failures, so this choice shows on error
    // elements.
    switch (end) {
    case PlanEnd::kLinkFailed: return "CommunicationFailure";
    case PlanEnd::kNoAnswer: return "NoAnswer";
    case PlanEnd::kInterrupted: return "Interrupted";
    case PlanEnd::kNotConnected: return "ConnectionFailure";
    case PlanEnd::kCompleted:
    case PlanEnd::kStopped: break;
    }
    return "Error";
}

std::string Attr(std::string_view name, std::string_view utf8)
{
    return " " + std::string(name) + "=\"" + PlanXmlEscaped(utf8, true) + "\"";
}

// The values an Expect step saw, or the states of a self-test, as the report shows them.
std::string SeenList(const PlanStep& step, const PlanStepResult& r)
{
    // Changes beyond the kept values are given as a number: with 64 kept and 3 beyond, the text
    // ends in "and 3 more". A step that is not an Expect is taken for a self-test, whose values
    // are state numbers.
    std::string text;
    for (uint32_t v : r.values) {
        text += text.empty() ? "" : ", ";
        if (const auto* x = std::get_if<PlanExpect>(&step.action))
            text += PlanNumberText(*x, v);
        else
            text += CliTestStateText(static_cast<uint8_t>(v));
    }
    if (r.moreValues)
        text += " and " + std::to_string(r.moreValues) + " more";
    return text;
}

// A small JSON writer: objects and arrays with their commas, two spaces a level.
class Json {
public:
    // Each Open needs a Close with the matching bracket; the writer does not check this. The new
    // level starts as empty, which decides the comma before its first entry and the layout of its
    // closing bracket.
    void Open(char bracket, std::string_view key = {})
    {
        Key(key);
        m_out += bracket;
        m_first.push_back(true);
    }
    // The level is popped before the line break, so the bracket is indented like the line that
    // opened it. An empty level gets no break and closes on the same line, as in [].
    void Close(char bracket)
    {
        const bool empty = m_first.back();
        m_first.pop_back();
        if (!empty)
            Newline();
        m_out += bracket;
    }
    void String(std::string_view key, std::string_view utf8) { Raw(key, PlanJsonString(utf8)); }
    void Number(std::string_view key, long long v) { Raw(key, std::to_string(v)); }
    void Bool(std::string_view key, bool v) { Raw(key, v ? "true" : "false"); }
    void Null(std::string_view key) { Raw(key, "null"); }
    std::string Text() const { return m_out + "\n"; }

private:
    void Newline()
    {
        m_out += '\n';
        m_out.append(2 * m_first.size(), ' ');
    }
    // Writes what must stand before a value: a comma unless it is the first entry of its level, a
    // line break, and the key if there is one. At the top level nothing is written, so the
    // document starts with its bracket. An empty key marks an array element, so an object member
    // must not have an empty name.
    void Key(std::string_view key)
    {
        if (m_first.empty())
            return;
        if (!m_first.back())
            m_out += ',';
        m_first.back() = false;
        Newline();
        if (!key.empty())
            m_out += PlanJsonString(key) + ": ";
    }
    void Raw(std::string_view key, const std::string& value)
    {
        Key(key);
        m_out += value;
    }

    std::string m_out;
    std::vector<bool> m_first; // per open level: nothing written in it yet
};

void JsonStep(Json& j, const PlanStep& step, const PlanStepResult& r, size_t index)
{
    j.Open('{');
    j.Number("step", static_cast<long long>(index + 1));
    j.Number("line", step.line);
    j.String("kind", PlanStepKind(step));
    if (const auto* w = std::get_if<PlanWrite>(&step.action)) {
        j.String("var", VarText(w->id));
        j.Number("value", w->value);
    } else if (const auto* x = std::get_if<PlanExpect>(&step.action)) {
        j.String("var", VarText(x->id));
        for (const auto& [key, v] : {std::pair{"value", x->value}, {"min", x->min}, {"max", x->max}, {"mask", x->mask}})
            if (v)
                j.Number(key, *v);
        j.Number("timeout_ms", x->timeoutMs);
        j.String("expected", PlanConditionText(*x));
        // The key is written even when no value came, as null, so that a reader can tell this
        // apart from a seen 0.
        if (r.last)
            j.Number("seen", *r.last);
        else
            j.Null("seen");
    } else if (const auto* t = std::get_if<PlanSelfTest>(&step.action)) {
        j.String("test", t->test);
        j.Number("timeout_ms", t->timeoutMs);
        j.String("expected", CliTestStateText(t->expect));
        if (r.last)
            j.String("seen", r.seen);
        else
            j.Null("seen");
    } else if (const auto* w = std::get_if<PlanWait>(&step.action)) {
        j.Number("ms", w->ms);
    }
    j.String("result", OutcomeName(r.outcome));
    // Leaving the key out keeps a step that did not run apart from one that took 0 ms.
    if (r.outcome != PlanOutcome::kNotRun)
        j.Number("duration_ms", r.duration.count());
    if (!r.message.empty())
        j.String("message", r.message);
    if (std::holds_alternative<PlanExpect>(step.action) || std::holds_alternative<PlanSelfTest>(step.action)) {
        const bool states = std::holds_alternative<PlanSelfTest>(step.action);
        j.Open('[', states ? "states" : "values");
        for (uint32_t v : r.values) {
            if (states)
                j.String({}, CliTestStateText(static_cast<uint8_t>(v)));
            else
                j.Number({}, v);
        }
        j.Close(']');
        if (r.moreValues)
            j.Number(states ? "more_states" : "more_values", r.moreValues);
    }
    j.Close('}');
}

std::string Why(const std::string& path, int error) { return "cannot write " + path + ": " + std::strerror(error); }

} // namespace

// A failed and an errored test both read FAIL here; the reports are what tell them apart. A test
// that was not run shows no time, because it took none.
std::string PlanTestLine(const PlanTest& test, const PlanTestResult& result)
{
    switch (result.outcome) {
    case PlanOutcome::kPassed: return "PASS  " + test.name + " (" + Seconds(result.duration) + " s)";
    case PlanOutcome::kFailed:
    case PlanOutcome::kError:
        return "FAIL  " + test.name + " (" + Seconds(result.duration) + " s): " + result.message;
    case PlanOutcome::kNotRun: return "SKIP  " + test.name + ": " + result.message;
    }
    return {};
}

std::string PlanSummaryLine(const TestPlan& plan, const PlanRunResult& run)
{
    const size_t failed = run.Count(PlanOutcome::kFailed) + run.Count(PlanOutcome::kError);
    const size_t notRun = run.Count(PlanOutcome::kNotRun);
    std::string text = plan.name + ": " + std::to_string(run.tests.size()) + (run.tests.size() == 1 ? " test, " : " tests, ") +
                       std::to_string(run.Count(PlanOutcome::kPassed)) + " passed, " + std::to_string(failed) + " failed";
    if (notRun)
        text += ", " + std::to_string(notRun) + " not run";
    return text + " (" + Seconds(run.duration) + " s)";
}

// What ended the run outranks the test counts, so an interrupted run is not called failed even if
// a test failed before. For a completed or stopped run, one outcome other than passed is enough
// for failed; a plan without tests compares 0 with 0 and counts as passed.
std::string PlanRunResultName(const PlanRunResult& run)
{
    switch (run.end) {
    case PlanEnd::kLinkFailed:
    case PlanEnd::kNoAnswer: return "communication-failure";
    case PlanEnd::kInterrupted: return "interrupted";
    case PlanEnd::kNotConnected: return "connection-failure";
    case PlanEnd::kCompleted:
    case PlanEnd::kStopped: break;
    }
    return run.Count(PlanOutcome::kPassed) == run.tests.size() ? "passed" : "failed";
}

std::string PlanJUnitReport(const TestPlan& plan, const PlanRunResult& run, const PlanReportInfo& info)
{
    const size_t skipped = run.Count(PlanOutcome::kNotRun);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite" + Attr("name", plan.name) +
                    Attr("tests", std::to_string(run.tests.size())) +
                    Attr("failures", std::to_string(run.Count(PlanOutcome::kFailed))) +
                    Attr("errors", std::to_string(run.Count(PlanOutcome::kError)));
    if (skipped)
        x += Attr("skipped", std::to_string(skipped));
    x += Attr("time", Seconds(run.duration)) + Attr("timestamp", Timestamp(info.started)) +
         Attr("hostname", info.hostname.empty() ? "localhost" : info.hostname) + ">\n";
    x += "  <properties>\n";
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"plan", info.planFile},
                                      {"port", info.port},
                                      {"result", PlanRunResultName(run)},
                                      {"exit-status", std::to_string(info.exitStatus)}})
        x += "    <property" + Attr("name", name) + Attr("value", value) + "/>\n";
    x += "  </properties>\n";
    std::string out;
    // Stopping at the shorter list keeps the index valid in both, should the result hold fewer
    // tests than the plan.
    for (size_t i = 0; i < run.tests.size() && i < plan.tests.size(); ++i) {
        const PlanTest& test = plan.tests[i];
        const PlanTestResult& r = run.tests[i];
        out += PlanTestLine(test, r) + "\n";
        x += "  <testcase" + Attr("name", test.name) + Attr("classname", plan.name) + Attr("time", Seconds(r.duration));
        if (r.outcome == PlanOutcome::kPassed) {
            x += "/>\n";
            continue;
        }
        x += ">\n";
        if (r.outcome == PlanOutcome::kNotRun) {
            x += "    <skipped" + Attr("message", r.message) + "/>\n";
        } else {
            const bool failure = r.outcome == PlanOutcome::kFailed;
            const char* element = failure ? "failure" : "error";
            // RunPlan runs no further test after an error, so an errored test is the one the run
            // ended in, and run.end names its cause. A failure may lie in a run that ended later
            // for another reason, which is why its type is replaced by the kind of the failing
            // step.
            std::string type(ErrorType(run.end));
            std::string detail;
            // An error need not have a step: when the connection could not be made, the first test
            // is an error with no failed step. The element then has its message and an empty body.
            if (r.failedStep && *r.failedStep < test.steps.size()) {
                const PlanStep& step = test.steps[*r.failedStep];
                if (failure)
                    type = PlanStepKind(step);
                const PlanStepResult& s = r.steps[*r.failedStep];
                if (!s.expected.empty())
                    detail += "expected: " + s.expected + "\n";
                if (!s.values.empty())
                    detail += "seen: " + SeenList(step, s) + "\n";
            }
            x += "    <" + std::string(element) + Attr("type", type) + Attr("message", r.message) + ">" +
                 PlanXmlEscaped(detail, false) + "</" + element + ">\n";
        }
        x += "  </testcase>\n";
    }
    out += PlanSummaryLine(plan, run) + "\n";
    x += "  <system-out>" + PlanXmlEscaped(out, false) + "</system-out>\n";
    // The reason is set when a run was aborted or never connected. A plan stopped on failure
    // leaves it empty, and this element is then empty too.
    x += "  <system-err>" + PlanXmlEscaped(run.endReason.empty() ? "" : run.endReason + "\n", false) + "</system-err>\n";
    return x + "</testsuite>\n";
}

std::string PlanJsonReport(const TestPlan& plan, const PlanRunResult& run, const PlanReportInfo& info)
{
    Json j;
    j.Open('{');
    j.String("plan", plan.name);
    j.String("file", info.planFile);
    j.String("port", info.port);
    j.String("started", Timestamp(info.started));
    j.String("result", PlanRunResultName(run));
    j.Number("exit_status", info.exitStatus);
    j.Bool("stop_on_failure", plan.stopOnFailure);
    j.Number("duration_ms", run.duration.count());
    if (!run.endReason.empty())
        j.String("reason", run.endReason);
    // A plan stopped on failure gets this key without a reason, because RunPlan sets endTest but
    // no endReason for it.
    if (run.endTest && *run.endTest < plan.tests.size())
        j.String("ended_in", plan.tests[*run.endTest].name);
    j.Open('{', "counts");
    j.Number("tests", static_cast<long long>(run.tests.size()));
    for (const auto& [key, o] : {std::pair{"passed", PlanOutcome::kPassed}, {"failed", PlanOutcome::kFailed},
                                 {"errors", PlanOutcome::kError}, {"not_run", PlanOutcome::kNotRun}})
        j.Number(key, static_cast<long long>(run.Count(o)));
    j.Close('}');
    j.Open('[', "tests");
    for (size_t i = 0; i < run.tests.size() && i < plan.tests.size(); ++i) {
        const PlanTest& test = plan.tests[i];
        const PlanTestResult& r = run.tests[i];
        j.Open('{');
        j.String("name", test.name);
        j.Number("line", test.line);
        j.String("result", OutcomeName(r.outcome));
        j.Number("duration_ms", r.duration.count());
        if (!r.message.empty())
            j.String("message", r.message);
        // Counted from 1, to match the step number that JsonStep writes and the one named in the
        // message.
        if (r.failedStep)
            j.Number("failed_step", static_cast<long long>(*r.failedStep + 1));
        j.Open('[', "steps");
        for (size_t s = 0; s < test.steps.size() && s < r.steps.size(); ++s)
            JsonStep(j, test.steps[s], r.steps[s], s);
        j.Close(']');
        j.Close('}');
    }
    j.Close(']');
    j.Close('}');
    return j.Text();
}

bool PlanReportPathUsable(const std::string& path, std::string* error)
{
    std::error_code ignored;
    // A failed query counts as "not a directory", and the attempt to create a file beside the path
    // is left to find the trouble. The error pointer is written through without a check, so it
    // must not be null.
    if (std::filesystem::is_directory(path, ignored)) {
        *error = "cannot write " + path + ": it is a directory";
        return false;
    }
    if (const int failed = FileCanCreateBeside(path)) {
        *error = Why(path, failed);
        return false;
    }
    return true;
}

bool PlanWriteReport(const std::string& path, const std::string& content, std::string* error)
{
    // Zero means success; another value goes to strerror for the message. On success *error is
    // left untouched.
    if (const int failed = FileWriteReplacing(path, content)) {
        *error = Why(path, failed);
        return false;
    }
    return true;
}

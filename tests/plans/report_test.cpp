// The reports and lines of a run: the JUnit report read back and held to the schema's rules,
// the JSON report read back, names holding every character that needs escaping, and the
// atomic writing of a report file.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/catalogue.h"
#include "plans/plan_reader.h"
#include "plans/plan_report.h"
#include "plans/plan_text.h"
#include "tests/plans/junit_check.h"
#include "tests/support/json_reader.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::JsonReader;
using testsupport::JsonValue;

// Names with every character XML and JSON escape, a character beyond the BMP, and a backslash
// at the end (written as a reference: the lenient parser takes a backslash before the closing
// quote as an escape of it).
const std::string kPlanName = "Line <3> & \"friends\" 'quoted' \xF0\x9F\x98\x80\\";
// This is the second test's name after decoding. ThePlan writes the same name with references, so
// the two must be changed together.
const std::string kFailing = "a < b && c > \"d\" \\";

TestPlan ThePlan()
{
    const std::string text = "<TestPlan name=\"Line &lt;3&gt; &amp; &quot;friends&quot; 'quoted' &#x1F600;&#92;\" stop-on-failure='true'>\n"
                             "  <Test name=\"passes\"><Write var=\"IO_DIG_OUT[0]\" value=\"0x55\"/></Test>\n"
                             "  <Test name=\"a &lt; b &amp;&amp; c &gt; &quot;d&quot; &#92;\">\n"
                             "    <Expect var=\"IO_DIG_IN[0]\" value=\"0x55\" timeout-ms=\"100\"/>\n"
                             "  </Test>\n"
                             "  <Test name=\"not run\"><SelfTest test=\"can0\"/></Test>\n"
                             "</TestPlan>\n";
    const PlanReadResult r = ReadPlanBytes(std::vector<uint8_t>(text.begin(), text.end()), "x");
    EXPECT_TRUE(r.plan) << PlanErrorText(r.error);
    // A plan that was refused is already reported as a failure; the empty plan lets the function
    // return a value all the same.
    return r.plan.value_or(TestPlan{});
}

// What a run of ThePlan gives when the second test sees 0x54 twice and 0x50.
PlanRunResult FailedRun()
{
    // Indexes in the result count from 0 while the reports count from 1: endTest 1 is the second
    // test, and failedStep 0 is shown as step 1. The results stand in the order of the plan's
    // tests, with one step result for each step. The whole run takes 1234 ms, the sum of 20 and
    // 1214.
    PlanRunResult run;
    run.end = PlanEnd::kStopped;
    run.endTest = 1;
    run.duration = 1234ms;
    PlanTestResult pass;
    pass.outcome = PlanOutcome::kPassed;
    pass.duration = 20ms;
    pass.steps.resize(1);
    pass.steps[0].outcome = PlanOutcome::kPassed;
    pass.steps[0].duration = 20ms;
    PlanTestResult fail;
    fail.outcome = PlanOutcome::kFailed;
    fail.duration = 1214ms;
    fail.failedStep = 0;
    fail.message = "step 1 (Expect IO_DIG_IN[0], line 4): expected 0x55 within 100 ms, seen 0x50";
    fail.steps.resize(1);
    PlanStepResult& step = fail.steps[0];
    step.outcome = PlanOutcome::kFailed;
    step.duration = 1214ms;
    step.expected = "0x55";
    step.seen = "0x50";
    step.message = "expected 0x55 within 100 ms, seen 0x50";
    // A value seen twice in a row is listed once, so 0x54, 0x54, 0x50 gives two entries. The last
    // value is held apart from the list, and the JSON report gives it as "seen".
    step.values = {0x54, 0x50};
    step.last = 0x50;
    // The outcome keeps its default, which the reports show as skipped or not run. The step is
    // default too, so it has no value seen and no duration.
    PlanTestResult notRun;
    notRun.message = "not run: the plan stops on failure, and test '" + kFailing + "' failed";
    notRun.steps.resize(1);
    run.tests = {pass, fail, notRun};
    return run;
}

PlanReportInfo Info()
{
    // The file name holds angle brackets to show that the properties are escaped as well. The
    // designated names must keep the order in which the struct declares them.
    return PlanReportInfo{.planFile = "/plans/x<y>.xml", .port = "COM200", .started = 1700000000, .hostname = "bench-1", .exitStatus = 6};
}

TEST(PlanReport, JUnitReadsBackWithEveryRequiredPartAndTheNamesAsWritten)
{
    const TestPlan plan = ThePlan();
    // Both names are checked before the report is made, so a later mismatch lies with the report
    // and not with the reading of the plan.
    ASSERT_EQ(plan.name, kPlanName);
    ASSERT_EQ(plan.tests.at(1).name, kFailing);
    // ReadJUnit checks the schema's rules while it reads, among them that the counts agree with
    // the testcases. It covers the timestamp by its shape, and the expectations here compare the
    // contents.
    const plantest::JUnitSuite suite = plantest::ReadJUnit(PlanJUnitReport(plan, FailedRun(), Info()));
    EXPECT_EQ(suite.name, kPlanName);
    EXPECT_EQ(suite.tests, "3");
    EXPECT_EQ(suite.failures, "1");
    EXPECT_EQ(suite.errors, "0");
    EXPECT_EQ(suite.skipped, "1");
    EXPECT_EQ(suite.time, "1.234");
    EXPECT_EQ(suite.hostname, "bench-1");
    // The comparison covers the order of the properties too, so a new one has to be added here at
    // its place.
    EXPECT_EQ(suite.properties, (std::vector<std::pair<std::string, std::string>>{
                                    {"plan", "/plans/x<y>.xml"}, {"port", "COM200"}, {"result", "failed"}, {"exit-status", "6"}}));
    ASSERT_EQ(suite.cases.size(), 3u);
    EXPECT_EQ(suite.cases[0].name, "passes");
    EXPECT_EQ(suite.cases[0].classname, kPlanName);
    EXPECT_EQ(suite.cases[0].time, "0.020");
    EXPECT_EQ(suite.cases[0].kind, "");
    EXPECT_EQ(suite.cases[1].name, kFailing);
    EXPECT_EQ(suite.cases[1].kind, "failure");
    // The type of a failure is the kind of the step that failed.
    EXPECT_EQ(suite.cases[1].type, "Expect");
    EXPECT_EQ(suite.cases[1].message, "step 1 (Expect IO_DIG_IN[0], line 4): expected 0x55 within 100 ms, seen 0x50");
    EXPECT_EQ(suite.cases[1].text, "expected: 0x55\nseen: 0x54, 0x50\n");
    EXPECT_EQ(suite.cases[2].kind, "skipped");
    EXPECT_EQ(suite.cases[2].message, "not run: the plan stops on failure, and test '" + kFailing + "' failed");
    EXPECT_NE(suite.out.find("FAIL  " + kFailing + " (1.214 s): step 1"), std::string::npos) << suite.out;
    EXPECT_NE(suite.out.find(kPlanName + ": 3 tests, 1 passed, 1 failed, 1 not run (1.234 s)"), std::string::npos) << suite.out;
}

TEST(PlanReport, JUnitOfARunThatEndedEarlyHasTheErrorAndNoSkippedOfAFullRun)
{
    const TestPlan plan = ThePlan();
    PlanRunResult run = FailedRun();
    // The same run, now ended by the link: the second test counts as an error instead of a
    // failure. Its type then names the communication failure and not the step, and the reason also
    // goes to system-err.
    run.end = PlanEnd::kLinkFailed;
    run.endReason = "Communication failure";
    run.tests[1].outcome = PlanOutcome::kError;
    const plantest::JUnitSuite ended = plantest::ReadJUnit(PlanJUnitReport(plan, run, Info()));
    ASSERT_EQ(ended.cases.size(), 3u);
    EXPECT_EQ(ended.cases[1].kind, "error");
    EXPECT_EQ(ended.cases[1].type, "CommunicationFailure");
    EXPECT_EQ(ended.errors, "1");
    EXPECT_EQ(ended.err, "Communication failure\n");

    // A run of every test has no skipped element or attribute, which the Ant schema lacks.
    run = FailedRun();
    run.end = PlanEnd::kCompleted;
    // The third test takes over the passing result, so no test is left without a run.
    run.tests[2] = run.tests[0];
    const std::string report = PlanJUnitReport(plan, run, Info());
    // The search covers the raw text, so it finds an attribute as well as an element. It also
    // means that no name in the plan may contain this word.
    EXPECT_EQ(report.find("skipped"), std::string::npos) << report;
    EXPECT_EQ(plantest::ReadJUnit(report).skipped, "");
}

TEST(PlanReport, JsonReadsBackWithTestsStepsAndValuesSeen)
{
    const TestPlan plan = ThePlan();
    const std::string text = PlanJsonReport(plan, FailedRun(), Info());
    const auto json = JsonReader(text).Read();
    ASSERT_TRUE(json) << text;
    EXPECT_EQ(*json->Get("plan")->Str(), kPlanName);
    EXPECT_EQ(*json->Get("file")->Str(), "/plans/x<y>.xml");
    EXPECT_EQ(*json->Get("result")->Str(), "failed");
    EXPECT_EQ(*json->Get("exit_status")->Int(), 6);
    EXPECT_EQ(*json->Get("duration_ms")->Int(), 1234);
    EXPECT_TRUE(*json->Get("stop_on_failure")->Bool());
    EXPECT_EQ(*json->Get("ended_in")->Str(), kFailing);
    const JsonValue* counts = json->Get("counts");
    ASSERT_TRUE(counts);
    // The first entry spells out std::pair so that the element type of the list can be deduced;
    // the braced entries after it are converted to that type.
    for (const auto& [key, n] : {std::pair{"tests", 3}, {"passed", 1}, {"failed", 1}, {"errors", 0}, {"not_run", 1}})
        EXPECT_EQ(*counts->Get(key)->Int(), n) << key;
    const auto& tests = *json->Get("tests")->Array();
    ASSERT_EQ(tests.size(), 3u);
    EXPECT_EQ(*tests[1].Get("name")->Str(), kFailing);
    EXPECT_EQ(*tests[1].Get("result")->Str(), "failed");
    // The failed step is counted from 1. The line beside it is that of the Test tag, 3, and not
    // that of the Expect inside it, 4.
    EXPECT_EQ(*tests[1].Get("failed_step")->Int(), 1);
    EXPECT_EQ(*tests[1].Get("line")->Int(), 3);
    const JsonValue& expect = (*tests[1].Get("steps")->Array())[0];
    EXPECT_EQ(*expect.Get("kind")->Str(), "Expect");
    EXPECT_EQ(*expect.Get("var")->Str(), "IO_DIG_IN[0]");
    EXPECT_EQ(*expect.Get("value")->Int(), 0x55);
    EXPECT_EQ(*expect.Get("timeout_ms")->Int(), 100);
    EXPECT_EQ(*expect.Get("expected")->Str(), "0x55");
    // Values are written as numbers, so 0x50 is read back as 80, while the expected condition
    // stays a text in the plan's notation.
    EXPECT_EQ(*expect.Get("seen")->Int(), 0x50);
    ASSERT_TRUE(expect.Get("values")->Array());
    EXPECT_EQ(expect.Get("values")->Array()->size(), 2u);
    EXPECT_EQ(*(*expect.Get("values")->Array())[0].Int(), 0x54);
    const JsonValue& selfTest = (*tests[2].Get("steps")->Array())[0];
    EXPECT_EQ(*selfTest.Get("result")->Str(), "not-run");
    // A step that did not run still has "seen", as null, but it has no "duration_ms" at all. Its
    // expected "OK" comes from the plan, where the SelfTest gives no expect attribute.
    EXPECT_TRUE(selfTest.Get("seen")->IsNull());
    EXPECT_EQ(selfTest.Get("duration_ms"), nullptr);
    EXPECT_EQ(*selfTest.Get("expected")->Str(), "OK");
}

TEST(PlanReport, LinesSayPassFailOrSkipWithTheStepExpectedAndSeen)
{
    const TestPlan plan = ThePlan();
    const PlanRunResult run = FailedRun();
    EXPECT_EQ(PlanTestLine(plan.tests[0], run.tests[0]), "PASS  passes (0.020 s)");
    EXPECT_EQ(PlanTestLine(plan.tests[1], run.tests[1]),
              "FAIL  " + kFailing + " (1.214 s): step 1 (Expect IO_DIG_IN[0], line 4): expected 0x55 within 100 ms, seen 0x50");
    // The first "not run" is the name of the test; the message after the colon begins with the
    // same words.
    EXPECT_EQ(PlanTestLine(plan.tests[2], run.tests[2]), "SKIP  not run: " + run.tests[2].message);
    // The errors are 0 in this run and are not mentioned in the line.
    EXPECT_EQ(PlanSummaryLine(plan, run), kPlanName + ": 3 tests, 1 passed, 1 failed, 1 not run (1.234 s)");
}

TEST(PlanText, EscapesForXmlAndJson)
{
    // Holds a control character, a byte that is not UTF-8, the noncharacter U+FFFE and a surrogate
    // encoded in three bytes. The literals are split because b, c and d would be read as further
    // hex digits.
    const std::string bad = "a\x01" "b\xFF" "c\xEF\xBF\xBE" "d\xED\xA0\x80";
    // In an attribute, tab and line feed become references, since an XML parser turns them into
    // blanks when they stand there as they are.
    EXPECT_EQ(PlanXmlEscaped("<a href=\"x\">&'\t\n\r</a>\\", true), "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&#9;&#10;&#13;&lt;/a&gt;&#92;");
    // In text the quotes, the tab and the line feed may stay. The carriage return may not, as a
    // parser would read it as a line feed.
    EXPECT_EQ(PlanXmlEscaped("<a>\"'\t\n\r", false), "&lt;a&gt;\"'\t\n&#13;");
    // U+FFFE is a whole character and gives one replacement; the encoded surrogate is not valid
    // UTF-8 and gives one for each of its three bytes.
    EXPECT_EQ(PlanXmlEscaped(bad, false), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(PlanJsonString("\"\\/\b\f\n\r\t\x01\x7F \xC3\xA9"), "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u007F \xC3\xA9\"");
    EXPECT_EQ(PlanJsonString("\xC3"), "\"\xEF\xBF\xBD\"");
    EXPECT_EQ(PlanUtf8(u"a\u00E9\u263A\U0001F600"), "a\xC3\xA9\xE2\x98\xBA\xF0\x9F\x98\x80");
    // A surrogate without its partner is replaced on its own, and the y between the two is kept.
    EXPECT_EQ(PlanUtf8(std::u16string(u"x") + char16_t(0xD800) + u"y" + char16_t(0xDC00)), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

TEST(PlanText, PlacesCountLinesAndCharacters)
{
    const std::u16string text = u"a\r\nb\rc\nd\U0001F600e";
    const std::pair<size_t, PlanTextPlace> cases[] = {
        {0, {1, 1}}, {3, {2, 1}}, {5, {3, 1}}, {7, {4, 1}}, {8, {4, 2}}, {10, {4, 3}}, {99, {4, 4}}};
    for (const auto& [index, place] : cases) {
        SCOPED_TRACE(index);
        const PlanTextPlace p = PlanPlaceOf(text, index);
        EXPECT_EQ(p.line, place.line);
        EXPECT_EQ(p.column, place.column);
    }
}

class ReportFile : public ::testing::Test {
protected:
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Content(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    testsupport::TempDir m_dir{"plan-report"};
};

TEST_F(ReportFile, IsReplacedWholeAndNothingElseIsLeft)
{
    const std::string path = m_dir.Path() + "/report.xml";
    // The old text is longer than the new one, so a write over it without cutting the file would
    // leave its end behind and show up in Content.
    std::ofstream(path) << "the report of the run before, longer than the new one";
#ifndef _WIN32
    // The mask is fixed for the check of the mode below: 0666 without the bits of 022 is 0644,
    // whatever mask the tests were started with. It belongs to the process and is put back after
    // the write.
    const mode_t mask = umask(022);
#endif
    std::string why;
    ASSERT_TRUE(PlanReportPathUsable(path, &why)) << why;
    ASSERT_TRUE(PlanWriteReport(path, "new", &why)) << why;
#ifndef _WIN32
    umask(mask);
#endif
    EXPECT_EQ(Content(path), "new");
    // No temporary file may stay beside the report.
    EXPECT_EQ(Entries(), std::vector<std::string>{"report.xml"});
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
}

TEST_F(ReportFile, ThatCannotBeWrittenSaysWhyBeforeAndAfter)
{
    const std::string missing = m_dir.Path() + "/no/such/dir/r.json";
    std::string why;
    EXPECT_FALSE(PlanReportPathUsable(missing, &why));
    EXPECT_EQ(why, "cannot write " + missing + ": No such file or directory");
    EXPECT_FALSE(PlanWriteReport(missing, "x", &why));
    EXPECT_FALSE(PlanReportPathUsable(m_dir.Path(), &why));
    EXPECT_EQ(why, "cannot write " + m_dir.Path() + ": it is a directory");
    // A directory at the path makes the write fail, and the listing shows that the failed write
    // leaves no file beside it.
    const std::string sub = m_dir.Path() + "/sub";
    ASSERT_TRUE(std::filesystem::create_directory(sub));
    EXPECT_FALSE(PlanWriteReport(sub, "x", &why));
    EXPECT_EQ(Entries(), std::vector<std::string>{"sub"});
#ifndef _WIN32
    // Root may write regardless of the permission bits, so the refusal can be tested only as
    // another user. Mode 0500 allows the directory to be read and entered, but no file to be
    // created in it.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(sub.c_str(), 0500), 0);
        EXPECT_FALSE(PlanReportPathUsable(sub + "/r.xml", &why));
        EXPECT_EQ(why, "cannot write " + sub + "/r.xml: Permission denied");
        chmod(sub.c_str(), 0700);
    }
#endif
}

} // namespace

#pragma once
// What a run of a test plan tells: a line per test and a summary line for the operator, a JUnit
// XML report for CI systems, a JSON report for scripts and line controllers, and the atomic
// writing of a report file, so that a report is never seen half-written.
#include <ctime>
#include <string>

#include "plans/plan.h"
#include "plans/plan_runner.h"

// "PASS  Digital loopback port 0 (0.052 s)", "FAIL  ... (1.004 s): step 2 (Expect
// IO_DIG_IN[0], line 4): expected 0x55, seen 0x0", "SKIP  ...: not run: ...".
std::string PlanTestLine(const PlanTest& test, const PlanTestResult& result);
// "Board check: 4 tests, 3 passed, 1 failed (1.795 s)", with ", 2 not run" where tests were not.
std::string PlanSummaryLine(const TestPlan& plan, const PlanRunResult& run);

// What a report says besides the run itself.
struct PlanReportInfo {
    std::string planFile;   // as given on the command line
    std::string port;       // COM<n>
    std::time_t started = 0; // wall-clock time the run started
    std::string hostname;
    int exitStatus = 0;
};

// A testsuite element with tests, failures, errors, time, timestamp and hostname, properties,
// a testcase per test (a failure, error or skipped element where it did not pass) and the
// lines printed as system-out. Tests not run are skipped elements, which the Ant schema lacks
// but Jenkins, GitLab and the others read; a run of every test has none.
std::string PlanJUnitReport(const TestPlan& plan, const PlanRunResult& run, const PlanReportInfo& info);
// One JSON object: the plan, the result and exit status, and every test with its steps and the
// values seen.
std::string PlanJsonReport(const TestPlan& plan, const PlanRunResult& run, const PlanReportInfo& info);

// The run's result as the reports name it: passed, failed (a test failed, whether the plan went
// on or stopped), communication-failure, interrupted or connection-failure.
std::string PlanRunResultName(const PlanRunResult& run);

// Whether a report can be written to path: it is no directory, and a file can be made and
// removed in its directory. *error says why not.
bool PlanReportPathUsable(const std::string& path, std::string* error);
// Writes content to a temporary file in path's directory, flushes it to the disk and renames it
// to path; on failure nothing is left behind and *error says why.
bool PlanWriteReport(const std::string& path, const std::string& content, std::string* error);

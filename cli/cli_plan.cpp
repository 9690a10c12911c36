/*
 * Runs a test plan over one board connection and turns the result into printed lines, report files
 * and an exit status. CliRunPlan checks the plan and the report paths first, so a bad argument
 * ends the command before the port is opened. While the plan runs, SessionLink stands between the
 * runner and the session: writes and reads are queued through it, and session events come back as
 * plan events by way of Translated. The reports are written after the session has ended, also when
 * it could not be opened, and a report that cannot be written replaces the exit status.
 */
#include "cli/cli_plan.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "board/values.h"
#include "cli/cli_session.h"
#include "plans/plan_reader.h"
#include "plans/plan_report.h"
#include "plans/plan_runner.h"
#include "platform/host.h"
#include "stack/msg.h"
#include "stack/varex.h"

namespace {

// Rebuilt from number and index alone, so that comparing two identifiers compares the variables
// and nothing else.
uint32_t Key(uint32_t id) { return VarId(VarNumber(id), VarIndex(id)); }

// Gives nothing for an event that must not move a step on, and Wait then drops it. ofWrite is set
// ahead of the switch, so a refusal or a cut-short answer also tells whether it answered a write.
std::optional<PlanEvent> Translated(const CliEvent& e)
{
    PlanEvent p;
    p.id = e.id;
    p.ofWrite = e.requestType == MSG_VAR_WRITE;
    switch (e.kind) {
    case CliEvent::kValue:
        p.kind = PlanEvent::kValue;
        p.value = e.value;
        return p;
    case CliEvent::kWritten:
        p.kind = PlanEvent::kWritten;
        p.tag = e.tag;
        return p;
    case CliEvent::kError:
        p.kind = PlanEvent::kRefused;
        p.hasCode = true;
        p.code = e.code;
        return p;
    case CliEvent::kShort:
        // A cut-short error answer is still a refusal, but no code is set here, because the answer
        // ended before it.
        p.kind = e.refused ? PlanEvent::kRefused : PlanEvent::kCutShort;
        return p;
    case CliEvent::kFailure:
        p.kind = PlanEvent::kLinkFailed;
        return p;
    case CliEvent::kMissing: break; // no value came: the step waits on
    }
    return std::nullopt;
}

// The open session as the runner's connection, on the steady clock.
class SessionLink final : public PlanLink {
public:
    PlanTime Now() override { return PlanClock::now(); }

    bool Write(uint32_t id, uint8_t size, uint32_t value) override
    {
        // Room for 32 bits, so size must not exceed 4.
        uint8_t bytes[4];
        PutLittleEndian(value, size, bytes);
        return VarQueueWrite(size, bytes, id);
    }

    void Refresh(uint32_t id) override
    {
        // The steady list is polled anyway; only a variable outside it needs a read of its own.
        const auto& steady = SteadyReadList();
        if (std::find(steady.begin(), steady.end(), Key(id)) == steady.end())
            VarQueueRead(Key(id));
    }

    PlanWake Wait(std::vector<PlanEvent>& out, PlanTime deadline, int* signal) override
    {
        std::vector<CliEvent> events;
        switch (CliSessionWait(events, deadline, signal)) {
        case CliWake::kSignal: return PlanWake::kSignal;
        case CliWake::kDeadline: return PlanWake::kDeadline;
        case CliWake::kEvents: break;
        }
        // Events are appended to out. When none of them translates, the runner still gets kEvents,
        // with nothing added.
        for (const CliEvent& e : events)
            if (const auto p = Translated(e))
                out.push_back(*p);
        return PlanWake::kEvents;
    }
};

// Makes two spellings of one file comparable: out.xml and ./out.xml come out equal.
// weakly_canonical accepts a path whose last part does not exist yet, as with a report still to be
// written. On an error the best form reached so far is returned and nothing is thrown.
std::filesystem::path Canonical(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return path;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute : canonical;
}

// Why the report files cannot be used, before anything is connected; empty when they can.
std::string ReportProblem(const CliArgs& args)
{
    const std::filesystem::path plan = Canonical(args.planPath);
    for (const auto& [option, path] : {std::pair{"--junit", args.junitPath}, {"--json", args.jsonPath}}) {
        if (path.empty())
            continue;
        if (Canonical(path) == plan)
            return std::string(option) + " " + path + " would overwrite the plan";
        if (std::string why; !PlanReportPathUsable(path, &why))
            return why;
    }
    if (!args.junitPath.empty() && Canonical(args.junitPath) == Canonical(args.jsonPath))
        return "--junit and --json name the same file";
    return {};
}

// How the run ended comes first; only a completed or stopped run is judged by its tests, and there
// a single test that did not pass gives kCliExitPlanFailed. A run ended by signal 2 gives 128 + 2
// = 130.
int ExitStatus(const PlanRunResult& run)
{
    switch (run.end) {
    case PlanEnd::kLinkFailed:
    case PlanEnd::kNoAnswer: return kCliExitLink;
    case PlanEnd::kInterrupted: return 128 + run.signal;
    case PlanEnd::kNotConnected: return kCliExitNoPort;
    case PlanEnd::kCompleted:
    case PlanEnd::kStopped: break;
    }
    return run.Count(PlanOutcome::kPassed) == run.tests.size() ? kCliExitOk : kCliExitPlanFailed;
}

} // namespace

int CliRunPlan(const CliArgs& args, FILE* out, FILE* err)
{
    const PlanReadResult read = ReadPlanFile(args.planPath);
    if (!read.plan) {
        std::fprintf(err, "brisko-cli: %s:%s%s\n", args.planPath.c_str(), read.error.line ? "" : " ",
                     PlanErrorText(read.error).c_str());
        return kCliExitUsage;
    }
    const TestPlan& plan = *read.plan;
    if (const std::string problem = ReportProblem(args); !problem.empty()) {
        std::fprintf(err, "brisko-cli: %s\n", problem.c_str());
        return kCliExitUsage;
    }

    PlanReportInfo info{.planFile = args.planPath,
                        .port = "COM" + std::to_string(args.port),
                        .started = std::time(nullptr),
                        .hostname = HostName()};
    PlanRunResult run;
    std::string reason;
    if (!CliSessionOpen(args.port, &reason)) {
        std::fprintf(err, "Connection failure!\n");
        if (!reason.empty())
            std::fprintf(err, "%s\n", reason.c_str());
        // No return here: the failed connection becomes a run result, so the reports asked for are
        // still written.
        run = PlanNotConnected(plan, "Connection failure!" + (reason.empty() ? "" : " " + reason));
    } else {
        SessionLink link;
        PlanRunOptions options;
        options.answerLimit = std::chrono::milliseconds(kCliExchangeTimeoutMs);
        options.testEnded = [&](size_t i, const PlanTestResult& r) {
            std::fprintf(out, "%s\n", PlanTestLine(plan.tests[i], r).c_str());
            // Flushed per test, so that a reader on a pipe sees each line as its test ends.
            std::fflush(out);
        };
        run = RunPlan(plan, link, options);
        CliSessionClose();
        std::fprintf(out, "%s\n", PlanSummaryLine(plan, run).c_str());
        std::fflush(out);
        if (run.end == PlanEnd::kInterrupted) {
            std::fprintf(err, "Interrupted\n");
        } else if (run.end == PlanEnd::kLinkFailed || run.end == PlanEnd::kNoAnswer) {
            std::fprintf(err, "Communication failure\n");
            if (run.end == PlanEnd::kNoAnswer)
                std::fprintf(err, "%s\n", run.endReason.c_str());
        }
        if (run.endTest && run.end != PlanEnd::kStopped)
            std::fprintf(err, "The run ended in test '%s'\n", plan.tests[*run.endTest].name.c_str());
    }

    int status = ExitStatus(run);
    // The reports carry the status of the run itself. If writing one fails, the command returns
    // kCliExitUsage although info still holds, say, kCliExitOk, and the loop goes on to the other
    // report.
    info.exitStatus = status;
    for (const auto& [path, report] : {std::pair{args.junitPath, &PlanJUnitReport}, {args.jsonPath, &PlanJsonReport}}) {
        if (path.empty())
            continue;
        if (std::string why; !PlanWriteReport(path, report(plan, run, info), &why)) {
            std::fprintf(err, "brisko-cli: %s\n", why.c_str());
            status = kCliExitUsage;
        }
    }
    return status;
}

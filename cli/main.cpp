// brisko-cli: the board from scripts and production lines.
#include <csignal>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_run.h"
#include "cli/cli_session.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const CliParseResult parsed = CliParse(args);
    if (!parsed.ok) {
        std::fprintf(stderr, "brisko-cli: %s\nTry 'brisko-cli --help'.\n", parsed.error.c_str());
        return kCliExitUsage;
    }
#ifdef SIGPIPE
    // A closed output pipe ends a watch through the failed write, not through the signal.
    signal(SIGPIPE, SIG_IGN);
#endif
    // Before CoreStart, so that every thread of the stack inherits the blocked stop signals.
    if (!CliStopSignalsInstall())
        std::fprintf(stderr, "brisko-cli: Ctrl-C will not disconnect cleanly\n");
    return CliRun(parsed.args, stdout, stderr);
}

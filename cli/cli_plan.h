#pragma once
// brisko-cli run: a test plan read whole, run over one connection, a line printed per test, and
// the reports written; returns the exit status (CliExit).
#include <cstdio>

#include "cli/cli_args.h"

int CliRunPlan(const CliArgs& args, FILE* out, FILE* err);

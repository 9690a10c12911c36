#pragma once
// The commands of brisko-cli, run on parsed arguments; returns the exit status (CliExit).
#include <cstdio>

#include "cli/cli_args.h"

int CliRun(const CliArgs& args, FILE* out, FILE* err);

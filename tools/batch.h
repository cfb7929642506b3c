// Batches: matte SUBCOMMAND [OPTIONS] INPUTS... --out-dir DIR [-j N], the subcommand run once per
// input, each writing DIR/<the input's name> (its extension that of --format when given).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/commands.h"

namespace matte::tool {

// The subcommands a batch runs: those of one input file and one output.
extern const char* const kBatchCommands[];

// The tool's help on batches, for --help and the manual page.
std::string batch_help();

// Runs `words` (the command line after the program's name) as a batch when they hold --out-dir,
// and returns the exit status: 0 when every file was written, else the status of the first file
// (in the order given) that failed; 2 for a command line a batch cannot run. Without --out-dir,
// returns nothing and the command line is the tool's usual one. Each file is a run of the tool
// itself (/proc/self/exe) on that file alone, so that it is read, checked and written exactly as
// a single run would, and a failure leaves no file.
std::optional<int> run_batch(const Cli& cli, const std::vector<std::string>& words);

}  // namespace matte::tool

// The tool's help: CLI11's text wrapped at 80 columns, the help subcommand, and the words used to
// suggest a valid name for a mistyped one.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "tools/commands.h"

namespace matte::tool {

constexpr int kHelpWidth = 80;
// Where the text of an option or subcommand line starts.
constexpr size_t kHelpColumn = 26;

// Lines longer than `width` broken at spaces; a continued line keeps the indent of the text it
// continues (the description column of an option or subcommand line).
std::string wrap_text(const std::string& text, int width = kHelpWidth);

// The narrower option column the tool's help uses; set on the app before adding subcommands.
void set_help_formatter(CLI::App& app);
// The help of the tool (`command` the app itself) or of one subcommand, wrapped.
std::string help_text(const CLI::App& app, const CLI::App* command);
// "matte help [SUBCOMMAND]", listed with the subcommands (the tool turns it into --help).
void add_help_command(Cli& cli);

// Edits (insert, delete, substitute, swap two neighbours) turning one word into the other.
size_t edit_distance(const std::string& a, const std::string& b);
// The tool's notes after its subcommands in --help, one paragraph (or table) each.
struct ToolNotes {
  std::string summary;      // the manual page's one line
  std::string files;        // the files read and written, and the table of other kinds
  std::string outputs;      // how outputs are written
  std::string order;        // where options may stand
  std::string exit_status;  // the exit statuses
  std::string main_job;     // the demo's command line
};
// The words an option's value may be, for the completion: a list, "<file>" or "<directory>".
struct ValueWords {
  std::string option;  // "--channel"
  std::string words;   // "grey r g b a"
};
// The manual page matte(1) in roff, from the same definitions and notes as --help.
std::string man_page(const Cli& cli, const ToolNotes& notes, const std::string& version);
// A bash completion script for the subcommands, their options, the values in `values` and file
// names.
std::string bash_completion(const Cli& cli, const std::vector<ValueWords>& values);

// The name among `names` nearest to `word` by edit distance (the first of equals), other than the
// word itself, if it lies within a slip of the keys (one edit per three letters, one to three);
// else "".
std::string closest(const std::string& word, const std::vector<std::string>& names);
// "MASK OUTPUT": the positional arguments of a subcommand, in order.
std::string positional_names(const CLI::App* command);

}  // namespace matte::tool

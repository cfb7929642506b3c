#include "tools/help_text.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tools/tool_error.h"

namespace matte::tool {
namespace {

// Where the text of an option or subcommand line starts ("  --radius LOW-HIGH   r, from..."), or
// the line's own indent for any other line. A name that fills its column up to the text
// ("  --table FILE (required) text...") leaves one space before it.
size_t hanging_indent(const std::string& line) {
  const size_t indent = line.find_first_not_of(' ');
  if (indent == std::string::npos) return 0;
  if (indent == 2) {
    const size_t gap = line.find("  ", indent);
    if (gap != std::string::npos) {
      const size_t text = line.find_first_not_of(' ', gap);
      if (text != std::string::npos && text <= 40) return text;
    }
    if (line.size() > kHelpColumn && line[kHelpColumn - 1] == ' ' && line[kHelpColumn] != ' ')
      return kHelpColumn;
  }
  return indent;
}

void wrap_line(const std::string& line, size_t width, std::string& out) {
  if (line.size() <= width) {
    out += line + '\n';
    return;
  }
  const std::string hang(hanging_indent(line), ' ');
  std::string rest = line;
  bool first = true;
  while (true) {
    const std::string lead = first ? "" : hang;
    // Text after the indent of a continued line starts at its first word.
    if (!first) rest.erase(0, rest.find_first_not_of(' '));
    if (lead.size() + rest.size() <= width) {
      out += lead + rest + '\n';
      return;
    }
    const size_t room = width - lead.size();
    size_t cut = rest.rfind(' ', room);
    // The indent itself is no place to break; a word longer than the room goes out whole.
    const size_t own_indent = first ? rest.find_first_not_of(' ') : 0;
    if (cut == std::string::npos || cut <= own_indent) cut = rest.find(' ', room);
    if (cut == std::string::npos) {
      out += lead + rest + '\n';
      return;
    }
    size_t end = cut;
    while (end > 0 && rest[end - 1] == ' ')
      --end;
    out += lead + rest.substr(0, end) + '\n';
    rest = rest.substr(cut);
    first = false;
  }
}

}  // namespace

std::string wrap_text(const std::string& text, int width) {
  std::string out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    wrap_line(line, size_t(width), out);
  return out;
}

void set_help_formatter(CLI::App& app) {
  app.get_formatter()->column_width(kHelpColumn);
  app.get_formatter()->label("REQUIRED", "(required)");
}

std::string help_text(const CLI::App& app, const CLI::App* command) {
  const std::string name =
      command == &app ? app.get_name() : app.get_name() + " " + command->get_name();
  return wrap_text(command->get_formatter()->make_help(command, name, CLI::AppFormatMode::Normal));
}

void add_help_command(Cli& cli) {
  auto subcommand = std::make_shared<std::string>();
  CLI::App* command = cli.add_command(
      "help", 0, "the help of matte, or of one subcommand: the same as matte SUBCOMMAND --help",
      "matte help blur", [&cli, subcommand] {
        // Reached when options come before "help" (matte --cell 4x4 help blur is refused first:
        // help takes none); otherwise the tool asks for SUBCOMMAND --help itself.
        const CLI::App* about = &cli.app;
        try {
          if (!subcommand->empty()) about = cli.app.get_subcommand(*subcommand);
        } catch (const CLI::OptionNotFound&) {
          throw ToolError(kExitUsage, "unknown subcommand \"" + *subcommand + "\"");
        }
        std::fputs(help_text(cli.app, about).c_str(), stdout);
      });
  command->add_option("SUBCOMMAND", *subcommand, "the subcommand to explain");
}

size_t edit_distance(const std::string& a, const std::string& b) {
  // Optimal string alignment: insertions, deletions, substitutions and swaps of neighbours.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

std::string closest(const std::string& word, const std::vector<std::string>& names) {
  // A slip of a key or two: one edit per three letters of the word, at least one, at most three.
  const size_t letters = word.size() - std::min(word.find_first_not_of('-'), word.size());
  const size_t limit = std::clamp<size_t>(letters / 3, 1, 3);
  std::string best;
  size_t best_distance = limit + 1;
  for (const std::string& name : names) {
    if (name == word) continue;  // the word itself was refused: never offer it back
    const size_t distance = edit_distance(word, name);
    if (distance < best_distance) {
      best_distance = distance;
      best = name;
    }
  }
  return best;
}

std::string positional_names(const CLI::App* command) {
  std::string names;
  for (const CLI::Option* option :
       command->get_options([](const CLI::Option* o) { return o->get_positional(); }))
    names += (names.empty() ? "" : " ") + option->get_name();
  return names;
}

}  // namespace matte::tool

// The manual page and the bash completion, made from the definitions --help shows: the same
// descriptions, options, examples and notes, so that the three never disagree.
#include <algorithm>
#include <sstream>

#include "tools/help_text.h"

namespace matte::tool {
namespace {

// Text as roff reads it: backslashes and dashes spelt out, a line never starting a request.
std::string roff(const std::string& text) {
  // Escaping runs over the whole text before line starts are guarded: the guard adds a backslash
  // of its own, which a later escaping pass would turn into visible text.
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // The newline goes in before a line only once something has been kept, so a trailing newline and
  // any blank lines at the very start are dropped. Callers add the final newline themselves.
  std::string safe;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // A leading dot or quote would make roff take the line as a request and lose its text; \&
    // prints nothing but moves the character off the first column. ".png files" becomes "\&.png
    // files".
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line = "\\&" + line;
    safe += (safe.empty() ? "" : "\n") + line;
  }
  return safe;
}

std::string bold(const std::string& text) {
  // The text is escaped here and the font switches are added raw, so callers pass plain text; text
  // already through roff() would show its backslashes. \fR returns to roman, so bold and italic do
  // not nest.
  return "\\fB" + roff(text) + "\\fR";
}
std::string italic(const std::string& text) {
  return "\\fI" + roff(text) + "\\fR";
}

// "--radius LOW-HIGH", "-h, --help", "MASK": an option as its help line names it.
std::string option_label(const CLI::Option* option) {
  if (option->get_positional()) return italic(option->get_name());
  std::string label;
  // The parser keeps names without their dashes, so they are put back here, one for short names
  // and two for long ones.
  for (const std::string& name : option->get_snames())
    label += (label.empty() ? "" : ", ") + bold("-" + name);
  for (const std::string& name : option->get_lnames())
    label += (label.empty() ? "" : ", ") + bold("--" + name);
  const std::string type = option->get_type_name();
  // A flag takes no value, so no type is shown beside it.
  if (!type.empty() && option->get_expected_max() > 0) label += " " + italic(type);
  return label;
}

std::string option_entries(const std::vector<const CLI::Option*>& options) {
  std::string out;
  // .TP takes the next line as the tag and what follows as the indented text, so the label and
  // "(required)" must stay on one line. Positionals go unmarked here; the usage line in man_page
  // brackets the optional ones instead.
  for (const CLI::Option* option : options)
    out += ".TP\n" + option_label(option) +
           (option->get_required() && !option->get_positional() ? " (required)" : "") + "\n" +
           roff(option->get_description()) + "\n";
  return out;
}

// A paragraph of notes: prose as it is, the rows of a table ("  label   text") as tagged entries;
// a row with no label goes on with the text of the row above.
std::string notes_section(const std::string& notes) {
  std::string out, paragraph;
  // Does nothing when no prose is pending, so it can be called at each table row, blank line and
  // at the end.
  const auto flush = [&] {
    if (!paragraph.empty()) out += ".PP\n" + roff(paragraph) + "\n";
    paragraph.clear();
  };
  std::istringstream lines(notes);
  for (std::string line; std::getline(lines, line);) {
    // The search starts after the two-space indent and finds where the label ends. For "  WebP
    // grey" the gap is at 6, so the label is the 4 characters from 2, "WebP". A line shorter than
    // the indent finds no gap and counts as prose or blank.
    const size_t gap = line.find("  ", 2);
    if (line.rfind("  ", 0) == 0 && gap != std::string::npos) {
      flush();
      const size_t text = line.find_first_not_of(' ', gap);
      // A gap right at 2 means the label column is blank. The text is inserted before the final
      // newline of what is already written, joining the row above; with nothing written there is
      // no newline to insert before, so the row becomes an entry with an empty tag.
      if (gap == 2 && !out.empty())
        out.insert(out.size() - 1, " " + roff(line.substr(text)));
      else
        out += ".TP\n" + roff(line.substr(2, gap - 2)) + "\n" + roff(line.substr(text)) + "\n";
    } else if (line.empty()) {
      flush();
    } else {
      // Consecutive prose lines are joined with spaces into one paragraph; a blank line or a table
      // row ends it.
      paragraph += (paragraph.empty() ? "" : " ") + line;
    }
  }
  flush();
  return out;
}

std::string example_block(const std::string& example) {
  // .nf keeps the example's own line breaks, and .RS and .RE indent it; the text still needs
  // escaping inside.
  return ".PP\n.RS\n.nf\n" + roff(example) + "\n.fi\n.RE\n";
}

// The subcommand's options other than --help, positionals first.
std::vector<const CLI::Option*> own_options(const CLI::App* command, bool positional) {
  // An option with an empty group is one hidden from help, such as --fail-call, and stays out of
  // the page and the completion too.
  std::vector<const CLI::Option*> options;
  for (const CLI::Option* option : command->get_options())
    if (option != command->get_help_ptr() && option->get_positional() == positional &&
        !option->get_group().empty())
      options.push_back(option);
  return options;
}

// Every name an option of `command` answers to, with the tool's options that apply to it.
std::vector<std::string> completion_options(const Cli& cli, const CLI::App* command) {
  std::vector<std::string> names;
  const auto add = [&](const CLI::Option* option) {
    for (const std::string& name : option->get_lnames())
      names.push_back("--" + name);
  };
  // The tool itself has no subcommand entry to look up below, so it is answered first, with its
  // own visible options, --help among them.
  if (command == &cli.app) {
    for (const CLI::Option* option : cli.app.get_options())
      if (!option->get_group().empty()) add(option);
    return names;
  }
  for (const CLI::Option* option : own_options(command, false))
    add(option);
  // own_options leaves --help out, so it is added back by hand.
  add(command->get_help_ptr());
  // The same bit test as check_command_line in main.cpp, so a global option that the subcommand
  // would refuse is not offered.
  const unsigned uses = cli.commands.at(command).uses;
  for (const GlobalOption& global : cli.globals)
    if ((global.applies_to & uses) && !global.option->get_group().empty()) add(global.option);
  return names;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

// Builds the page from top to bottom as one string. Literal roff is written as it stands, while
// text from the definitions and notes goes through roff() or a helper that calls it.
std::string man_page(const Cli& cli, const ToolNotes& notes, const std::string& version) {
  const CLI::App& app = cli.app;
  std::string page = ".TH MATTE 1 \"\" \"matte " + roff(version) + "\" \"User Commands\"\n";
  page += ".SH NAME\nmatte \\- " + roff(notes.summary) + "\n";
  page +=
      ".SH SYNOPSIS\n.B matte\n[\\fIOPTIONS\\fR] \\fISUBCOMMAND\\fR [\\fIOPTIONS\\fR] "
      "\\fIINPUTS\\fR... \\fIOUTPUT\\fR\n.br\n.B matte\n\\fISUBCOMMAND\\fR \\fB\\-\\-help\\fR\n"
      ".br\n.B matte\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n";
  page += ".SH DESCRIPTION\n" + roff(app.get_description()) + "\n" + notes_section(notes.order);
  // Collected here rather than with own_options, which would drop the tool's --help.
  std::vector<const CLI::Option*> globals;
  for (const CLI::Option* option : app.get_options())
    if (!option->get_group().empty()) globals.push_back(option);
  page +=
      ".SH OPTIONS\nThe tool's options, given before or after the subcommand; a subcommand "
      "refuses those that do not apply to it (its " +
      bold("--help") + " names the ones that do).\n" + option_entries(globals);
  page += ".SH SUBCOMMANDS\n";
  // The empty filter returns the defined subcommands; the call without arguments would return
  // those parsed from a command line, and none has been parsed yet. Each must have an entry in
  // cli.commands, or at() throws.
  for (const CLI::App* command : app.get_subcommands({})) {
    const Command& about = cli.commands.at(command);
    std::string usage = bold(command->get_name());
    // For "help", which has no options of its own and one optional positional, the line reads
    // "help [SUBCOMMAND]".
    if (!own_options(command, false).empty()) usage += " [" + italic("OPTIONS") + "]";
    for (const CLI::Option* positional : own_options(command, true))
      usage += " " + (positional->get_required() ? italic(positional->get_name())
                                                 : "[" + italic(positional->get_name()) + "]");
    page += ".SS \"" + command->get_name() + "\"\n" + bold("matte") + " " + usage + "\n.PP\n" +
            roff(command->get_description()) + "\n";
    if (!about.export_name.empty())
      page += ".PP\nAlso named " + bold(about.export_name) + ", in any case; runs " +
              bold(about.export_name) + " through the in-memory services.\n";
    if (!about.details.empty()) page += notes_section(about.details);
    page +=
        option_entries(own_options(command, true)) + option_entries(own_options(command, false));
    page += ".PP\nExample:\n" + example_block(about.example);
  }
  page += ".SH FILES\n" + notes_section(notes.files) + notes_section(notes.outputs);
  page += ".SH \"EXIT STATUS\"\n" + notes_section(notes.exit_status);
  page += ".SH EXAMPLES\nThe main job, the library's typical work on the sample photographs:\n" +
          example_block(notes.main_job) +
          ".PP\nEach subcommand above ends with an example, which runs as written from the "
          "source tree's root (on the files in samples/).\n";
  page += ".SH \"SEE ALSO\"\n" + bold("matte --help") + ", " + bold("matte SUBCOMMAND --help") +
          " (the same text)\n";
  return page;
}

// The parts that depend on the definitions are made first, as word lists and case arms, then
// spliced into a fixed script. They land inside double quotes in bash, so the names and words must
// hold no quote, dollar sign or backquote.
std::string bash_completion(const Cli& cli, const std::vector<ValueWords>& values) {
  std::vector<std::string> subcommands, valued;
  std::string per_command;
  for (const CLI::App* command : cli.app.get_subcommands({})) {
    subcommands.push_back(command->get_name());
    std::vector<std::string> names = {command->get_name()};
    for (const std::string& alias : command->get_aliases())
      names.push_back(alias);
    std::string pattern;
    // The script lowercases the subcommand typed before matching it, so the patterns must be
    // lowercase too. A name "blur" with an alias "MaskBlur" would give the arm "blur|maskblur)".
    // The loop works on copies, leaving the names offered to the user as they were defined.
    for (std::string name : names) {
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return char(std::tolower(c)); });
      pattern += (pattern.empty() ? "" : "|") + name;
    }
    per_command +=
        "      " + pattern + ") options=\"" + joined(completion_options(cli, command)) + "\" ;;\n";
  }
  // Gathers the options whose next word is their value, by the test takes_value in main.cpp uses.
  // It is one list for all subcommands, so a long name should either take a value everywhere or
  // nowhere; names shared between subcommands are listed once.
  const auto add_valued = [&](const CLI::App* command) {
    for (const CLI::Option* option : command->get_options())
      if (!option->get_positional() && option->get_expected_max() > 0 &&
          option->get_type_size_max() > 0)
        for (const std::string& name : option->get_lnames())
          if (std::find(valued.begin(), valued.end(), "--" + name) == valued.end())
            valued.push_back("--" + name);
  };
  add_valued(&cli.app);
  for (const CLI::App* command : cli.app.get_subcommands({}))
    add_valued(command);
  std::string value_cases;
  for (const ValueWords& value : values)
    value_cases += "    " + value.option + ") " +
                   (value.words == "<directory>" ? "COMPREPLY=($(compgen -d -- \"$cur\"))"
                    : value.words == "<file>"
                        ? "_matte_files"
                        : "COMPREPLY=($(compgen -W \"" + value.words + "\" -- \"$cur\"))") +
                   "; return ;;\n";
  // Offered as the first argument of op and maskop.
  std::string operators;
  for (const auto& [name, code] : mask_operators())
    operators += (operators.empty() ? "" : " ") + name;

  // The loop finds the subcommand and counts its arguments, stepping over option values: in "matte
  // --cell 64x64 blur in.png" it skips 64x64, takes blur as the subcommand and counts one
  // positional. The spaces around the valued list let a name match only as a whole word. A lone
  // "-" is not an option but an argument, for standard input or output. Values are completed
  // first, then options, then subcommand names, operators or files; the tool's own options stand
  // until a subcommand's arm replaces them.
  return "# bash completion for matte: subcommands, options, their values and file names.\n"
         "# Made by the tool itself (matte --help-bash-completion) from what its --help shows.\n"
         "_matte_files() {\n"
         "  compopt -o filenames 2>/dev/null\n"
         "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "}\n"
         "_matte() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  local valued=\" " +
         joined(valued) +
         " \"\n"
         "  local subcommand=\"\" positionals=0 i word\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    word=${COMP_WORDS[i]}\n"
         "    if [[ $word == -?* ]]; then\n"
         "      [[ $word != *=* && $valued == *\" $word \"* ]] && ((i++))\n"
         "    elif [[ -z $subcommand ]]; then\n"
         "      subcommand=${word,,}\n"
         "    else\n"
         "      ((positionals++))\n"
         "    fi\n"
         "  done\n"
         "  if [[ $prev == -?* && $valued == *\" $prev \"* ]]; then\n"
         "    case $prev in\n" +
         value_cases +
         "    esac\n"
         "    return  # a number, or a value of its own\n"
         "  fi\n"
         "  local options=\"" +
         joined(completion_options(cli, &cli.app)) +
         "\"\n"
         "  case $subcommand in\n" +
         per_command +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "  elif [[ -z $subcommand ]]; then\n"
         "    COMPREPLY=($(compgen -W \"" +
         joined(subcommands) +
         "\" -- \"$cur\"))\n"
         "  elif [[ $subcommand == help ]]; then\n"
         "    ((positionals == 0)) && COMPREPLY=($(compgen -W \"" +
         joined(subcommands) +
         "\" -- \"$cur\"))\n"
         "  elif [[ $subcommand == op || $subcommand == maskop ]] && ((positionals == 0)); then\n"
         "    COMPREPLY=($(compgen -W \"" +
         operators +
         "\" -- \"$cur\"))\n"
         "  else\n"
         "    _matte_files\n"
         "  fi\n"
         "}\n"
         "complete -F _matte matte\n";
}

}  // namespace matte::tool

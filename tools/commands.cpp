/*
 * Supplies the pieces subcommands are built from: reading and writing images with optional notes,
 * declaring options on the parser, and turning texts into checked values. add_command registers a
 * subcommand with its action, uses and help; the add_argument functions then take an option's
 * name, range, default and help from a catalogue row, and parse_argument reads a named or numeric
 * value back by the same row. Session carries the run itself: inputs in, a timed call, results
 * out. Bad words or file contents raise ToolError, while a name the catalogue lacks raises
 * logic_error, a mistake in the program.
 */
#include "tools/commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/tool_error.h"
#include "tools/whole_numbers.h"

namespace matte::tool {
namespace {

// The channel's number is used as the index, so the texts must stay in the enum's order and a new
// channel needs a text here.
std::string rule_text(const MaskRule& rule) {
  static const char* const kChannels[] = {"as it is", "grey", "red", "green", "blue", "alpha"};
  return std::string(kChannels[int(rule.channel)]) + (rule.invert ? ", inverted" : "");
}

std::string size_text(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

// Notes go to stderr because an image may be going to standard output (the path "-").
void Session::note(const std::string& line) const {
  if (verbose) std::fprintf(stderr, "matte: %s\n", line.c_str());
}

Decoded Session::decode(const std::string& path) const {
  Decoded decoded = files.decode(path);
  note("read " + path + ": " + size_text(decoded.width, decoded.height) + ", " + decoded.kind);
  return decoded;
}

Decoded Session::decode_image(const std::string& path) const {
  // The check is passed in as a callback on the header, so an image that breaks image_rule is
  // refused from within files.decode and the note below is never reached.
  Decoded decoded = files.decode(path, [&](const imagefile::Header& header) {
    imagefile::check_image_header(header, path, image_rule, files.options().wording);
  });
  note("read " + path + ": " + size_text(decoded.width, decoded.height) + ", " + decoded.kind);
  return decoded;
}

// Masks and images are refused from the header where it decides, and hold their pixels once.
Image Session::mask(const std::string& path) const {
  Image mask = files.read_mask(path, mask_rule, [&](const Decoded& decoded) {
    note("read " + path + ": " + size_text(decoded.width, decoded.height) + ", " + decoded.kind);
  });
  // Reached only when the mask was accepted; the note about the file itself comes earlier, from
  // the callback.
  note("  as a mask (" + rule_text(mask_rule) + ")");
  return mask;
}

Image Session::image(const std::string& path, bool keep_grey) const {
  Image image = files.read_image(path, image_rule, keep_grey, [&](const Decoded& decoded) {
    note("read " + path + ": " + size_text(decoded.width, decoded.height) + ", " + decoded.kind);
  });
  note(std::string("  as an image (") + (image.channels == 1 ? "grey" : "RGB") +
       (image_rule.drop_alpha ? ", alpha dropped)" : ")"));
  return image;
}

void Session::run(const std::string& export_name, const std::function<int()>& call) const {
  // steady_clock is not moved by changes to the system time, so the difference cannot come out
  // negative. The span covers all that run_export does, not the bare call alone.
  const auto start = std::chrono::steady_clock::now();
  run_export(export_name, call, fault);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  char line[160];
  // snprintf cuts an overlong name to fit `line`. The note is reached only when run_export returns
  // without throwing.
  std::snprintf(line, sizeof line, "%s returned 1 in %.3f ms", export_name.c_str(), ms);
  note(line);
}

void Session::write(const std::string& path, BufferHandle buffer) const {
  // `locked` is a named local so that it outlives the view: the other overload has finished
  // writing before it is destroyed.
  const LockedBuffer locked(buffer);
  write(path, locked.view());
}

void Session::write(const std::string& path, imagefile::ImageView image) const {
  // The write happens in both modes; only the note, which needs the byte count, depends on
  // verbose.
  const size_t bytes = files.write(path, image);
  if (!verbose) return;
  note("wrote " + (path == "-" ? std::string("to standard output") : path) + ": " +
       size_text(image.width, image.height) + (image.channels == 1 ? " grey, " : " RGB, ") +
       std::to_string(bytes) + " bytes");
}

CLI::App* Cli::add_command(const std::string& name, const std::string& export_name, unsigned uses,
                           const std::string& description, const std::string& details,
                           const std::string& example, std::function<void()> action) {
  CLI::App* command = app.add_subcommand(name, description);
  // Export names answer in any case (maskblur, MaskBlur); so does the subcommand's own name.
  command->ignore_case();
  if (!export_name.empty() && export_name != name) command->alias(export_name);
  command->footer(std::string());  // not the tool's footer, which a subcommand inherits
  // This runs when the help is asked for, not now, so it sees global options added after this
  // subcommand. It captures `this`, so the Cli must stay where it is in memory.
  command->footer([this, command, export_name, details, example] {
    // Read from the table and not captured from the parameter, since kReadsFiles may be added to
    // the uses further down.
    const unsigned uses = commands.at(command).uses;
    std::string applicable;
    for (const GlobalOption& global : globals) {
      // An option with an empty group is one the parser hides from its help, so it is left out
      // here too.
      if (!(global.applies_to & uses) || global.option->get_group().empty()) continue;
      const std::string type = global.option->get_type_name();
      applicable += (applicable.empty() ? "" : ", ") + option_name(global.option) +
                    (type.empty() ? "" : " " + type);
    }
    std::string example_lines;
    // Indents the example line by line. For "ab\ncd" the first end is 2 and start becomes 3; then
    // find gives npos, min turns it into 5, and start becomes 6, which ends the loop.
    for (size_t start = 0; start < example.size();) {
      const size_t end = std::min(example.find('\n', start), example.size());
      example_lines += "\n  " + example.substr(start, end - start);
      start = end + 1;
    }
    return details +
           (export_name.empty() ? ""
                                : "Runs " + export_name + " through the in-memory services. ") +
           (applicable.empty()
                ? ""
                : "Global options that apply (see matte --help): " + applicable + ".") +
           "\n\nExample:" + example_lines;
  });
  // Reading masks or images implies reading files, so global options marked for kReadsFiles apply
  // as well. This has to come before the uses are stored.
  if (uses & (kReadsMasks | kReadsImages)) uses |= kReadsFiles;
  // Assigns a whole new entry with an empty list of outputs; add_output appends to that list
  // afterwards.
  commands[command] = {std::move(action), uses, {}, export_name, details, example};
  return command;
}

CLI::App* Cli::add_export_command(std::string_view short_name, unsigned uses,
                                  const std::string& description, const std::string& details,
                                  const std::string& example, ExportAction action) {
  // The pointer found here is captured by the action and used when the subcommand runs, so the
  // catalogue entry must live that long.
  const catalogue::Export* exported = catalogue::find_short_name(short_name);
  if (!exported) throw std::logic_error("no export has the short name " + std::string(short_name));
  return add_command(catalogue::spelled(exported->short_name, '-'), std::string(exported->name),
                     uses, description, details, example,
                     [exported, action = std::move(action)] { action(*exported); });
}

CLI::Option* Cli::add_output(CLI::App* command, const std::string& name, std::string& path,
                             const std::string& help) {
  CLI::Option* option = command->add_option(name, path, help);
  // A name without a leading dash is a positional word and must be given; an output named like an
  // option may be left out.
  if (name[0] != '-') option->required();
  // Stores the address of `path`, which the parser fills later, so the variable must outlive the
  // Cli's use of it.
  commands[command].outputs.push_back({name, &path});
  return option;
}

namespace {

// The int a whole word spells, if it spells one, by the one reading of numbers
// (tools/whole_numbers.h): "12", "-3"; not "+4", "4x", " 4" or "".
bool whole_number(const std::string& text, long long& value) {
  // `value` is left untouched when the text is not a number.
  const std::optional<int64_t> number = tool::whole_number(text);
  if (number) value = *number;
  return bool(number);
}

std::string range_text(int64_t low, int64_t high) {
  return "from " + std::to_string(low) + " to " + std::to_string(high);
}

// "" when the text is a number in range, else what is wrong with it.
std::string number_problem(const std::string& text, int64_t low, int64_t high) {
  // With the range 0 to 255, "4x" gives "is not a number (a whole number from 0 to 255)" and "300"
  // gives "300 is out of range (from 0 to 255)". The comparison is made in 64 bits, so a number
  // too big for an int is still reported as out of range.
  long long value = 0;
  if (!whole_number(text, value))
    return "\"" + text + "\" is not a number (" +
           (low == INT32_MIN && high == INT32_MAX ? "an int"
                                                  : "a whole number " + range_text(low, high)) +
           ")";
  if (value < low || value > high) return text + " is out of range (" + range_text(low, high) + ")";
  return "";
}

}  // namespace

CLI::Validator whole_number_from(int64_t low, int64_t high) {
  // The parser takes an empty string from a validator as acceptance and other text as the error to
  // show, which is what number_problem returns.
  return CLI::Validator([low, high](std::string& text) { return number_problem(text, low, high); },
                        "", "");
}

// The bounds must fit an int, as the value is stored in one. The help shows them as the type,
// "0-255" for example, or "N" when the whole int range is allowed.
CLI::Option* add_number(CLI::App* command, const std::string& name, int& value, int64_t low,
                        int64_t high, const std::string& help) {
  return command->add_option(name, value, help)
      ->check(whole_number_from(low, high))
      ->type_name(low == INT32_MIN && high == INT32_MAX
                      ? "N"
                      : std::to_string(low) + "-" + std::to_string(high));
}

int parse_number(const std::string& text, const std::string& what, int64_t low, int64_t high) {
  const std::string problem = number_problem(text, low, high);
  if (!problem.empty()) throw ToolError(kExitUsage, what + ": " + problem);
  // The dereference relies on number_problem: an empty answer means that this same text was read
  // as a number within the bounds.
  return int(*tool::whole_number(text));
}

void require_same_size(const Image& a, const std::string& a_path, const Image& b,
                       const std::string& b_path) {
  if (a.width != b.width || a.height != b.height)
    throw ToolError(kExitInput, "sizes do not match: " + a_path + " is " + std::to_string(a.width) +
                                    " x " + std::to_string(a.height) + ", " + b_path + " is " +
                                    std::to_string(b.width) + " x " + std::to_string(b.height));
}

// For a name fixed in the program: it gives a reference, so callers have no null to test.
const catalogue::Export& export_of(std::string_view short_name) {
  const catalogue::Export* exported = catalogue::find_short_name(short_name);
  if (!exported) throw std::logic_error("no export has the short name " + std::string(short_name));
  return *exported;
}

namespace {

const catalogue::Argument& row_of(const catalogue::Export& exported, std::string_view keyword) {
  const catalogue::Argument* row = exported.argument(keyword);
  if (!row)
    throw std::logic_error(std::string(exported.name) + " has no argument " + std::string(keyword));
  return *row;
}

// "--dx", or "SOURCE" for a positional word.
std::string word_of(const catalogue::Argument& row, bool positional) {
  // The operator has one name for both forms, so `positional` makes no difference to it.
  if (row.role == catalogue::Role::kOPERATOR) return "OPERATOR";
  std::string name = catalogue::spelled(row.keyword, '-');
  if (!positional) return "--" + name;
  // "map-x" becomes "MAP_X". The cast to unsigned char is needed because toupper is undefined for
  // negative values other than EOF.
  for (char& c : name)
    c = char(std::toupper(static_cast<unsigned char>(c == '-' ? '_' : c)));
  return name;
}

// Blur modes and operators show the name of their default code, other rows the number.
// add_argument also stores this text as the option's starting value, so it must remain something
// parse_argument can read.
std::string default_text(const catalogue::Argument& row) {
  if (row.role == catalogue::Role::kBLUR_MODE || row.role == catalogue::Role::kOPERATOR)
    return catalogue::spelled(catalogue::name_of(catalogue::names_for(row.role), int(row.fallback)),
                              '-');
  return std::to_string(row.fallback);
}

}  // namespace

std::string names_text(std::span<const catalogue::NamedCode> table) {
  std::string text;
  for (const catalogue::NamedCode& entry : table) {
    text += (text.empty() ? "" : ", ") + catalogue::spelled(entry.name, '-');
    // The aliases belong to blur modes only, and an entry is recognised as one by its address
    // inside kBlurModes. The span must therefore view that array itself; a copied entry would be
    // listed without its aliases.
    const bool mode =
        &entry >= std::begin(catalogue::kBlurModes) && &entry < std::end(catalogue::kBlurModes);
    if (mode)
      for (const catalogue::Alias& alias : catalogue::kBlurModeAliases)
        if (alias.code == entry.code) text += " (or " + std::string(alias.name) + ")";
  }
  return text;
}

CLI::Option* add_argument(CLI::App* command, const catalogue::Export& exported,
                          std::string_view keyword, int& value) {
  const catalogue::Argument& row = row_of(exported, keyword);
  // Set before parsing, so the variable already holds the default if the option is not given.
  value = int(row.fallback);
  const bool any_int = row.low == INT32_MIN && row.high == INT32_MAX;
  std::string help(row.help);
  help += any_int ? ", any int"
                  : ", from " + std::to_string(row.low) + " to " + std::to_string(row.high);
  if (row.has_default()) help += " (default " + default_text(row) + ")";
  return add_number(command, word_of(row, false), value, row.low, row.high, help);
}

CLI::Option* add_argument(CLI::App* command, const catalogue::Export& exported,
                          std::string_view keyword, bool& value) {
  const catalogue::Argument& row = row_of(exported, keyword);
  // A nonzero fallback makes the flag start as true.
  value = row.fallback != 0;
  return command->add_flag(word_of(row, false), value, std::string(row.help));
}

CLI::Option* add_argument(CLI::App* command, const catalogue::Export& exported,
                          std::string_view keyword, std::string& value, const std::string& help) {
  const catalogue::Argument& row = row_of(exported, keyword);
  // A caller's own help replaces the row's, but the list of names and the default are still added
  // to it.
  std::string text = help.empty() ? std::string(row.help) : help;
  const std::span<const catalogue::NamedCode> names = catalogue::names_for(row.role);
  if (!names.empty()) {
    // Each name with its code and rule: "maximum (or max) or 1: raised to the source; ...".
    text += ": ";
    for (const catalogue::NamedCode& entry : names) {
      // The one-element span refers to the entry in place, so names_text can still find its
      // aliases. Backticks in the rule are markup and are left out of the help.
      text += names_text(std::span(&entry, 1)) + " or " + std::to_string(entry.code) + ": ";
      for (char c : entry.rule)
        if (c != '`') text += c;
      text += "; ";
    }
    // Drops the "; " after the last entry. There is one, since names is not empty here.
    text.resize(text.size() - 2);
    if (row.has_default()) {
      value = default_text(row);
      text += " (default " + value + ")";
    }
  }
  // Buffers and operators are given as bare words, other arguments as --options.
  const bool positional = row.is_buffer() || row.role == catalogue::Role::kOPERATOR;
  CLI::Option* option = command->add_option(word_of(row, positional), value, text);
  if (row.role == catalogue::Role::kBLUR_MODE) option->type_name("MODE");
  if (row.role == catalogue::Role::kTABLE || row.role == catalogue::Role::kPALETTE)
    option->type_name("FILE");
  // Rows without a default have no starting value to fall back on, so the parser must insist on
  // them.
  if (!row.has_default()) option->required();
  return option;
}

int parse_argument(const catalogue::Export& exported, std::string_view keyword,
                   const std::string& text) {
  const catalogue::Argument& row = row_of(exported, keyword);
  const std::span<const catalogue::NamedCode> names = catalogue::names_for(row.role);
  // Names are tried before numbers, and a name's code is returned without the range check below,
  // which is for codes typed as digits.
  if (auto code = catalogue::code_of(names, text)) return *code;
  const std::string what =
      row.role == catalogue::Role::kOPERATOR ? "operator" : std::string(keyword);
  const std::string choices = "; use one of " + names_text(names) + " or the code " +
                              std::to_string(row.low) + "-" + std::to_string(row.high);
  long long value = 0;
  if (!whole_number(text, value))
    throw ToolError(kExitUsage, "unknown " + what + " \"" + text + "\"" + choices);
  if (value < row.low || value > row.high)
    throw ToolError(kExitUsage, what + " " + text + " is out of range" + choices);
  return int(value);
}

int64_t parse_named(const std::string& text, const std::vector<std::pair<std::string, int>>& names,
                    const std::string& what, int64_t low, int64_t high) {
  // Names must match exactly, letter case included. A match returns its value even if it lies
  // outside low to high; the range limits typed numbers only.
  for (const auto& [name, value] : names)
    if (name == text) return value;
  std::string known;
  for (const auto& [name, value] : names)
    known += (known.empty() ? "" : ", ") + name;
  long long value = 0;
  if (!whole_number(text, value))
    throw ToolError(kExitUsage, "unknown " + what + " \"" + text + "\"; use one of " + known +
                                    " or a number " + range_text(low, high));
  if (value < low || value > high)
    throw ToolError(kExitUsage, what + " " + text + " is out of range; use one of " + known +
                                    " or a number " + range_text(low, high));
  return value;
}

namespace {

// The numbers of a text file, as written: '#' starts a comment to the end of the line, except
// that a '#' and six hex digits is a colour (kept as one token), and commas count as spaces.
std::vector<std::string> tokens_of(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw ToolError(kExitInput, path + ": cannot open: " + std::string(std::strerror(errno)));
  std::vector<std::string> tokens;
  std::string line;
  // Binary mode leaves a carriage return at the end of each line of a Windows file; >> treats it
  // as white space, so it never joins a token.
  while (std::getline(file, line)) {
    for (auto& c : line)
      if (c == ',') c = ' ';
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      // Only a '#' at the start of a word matters. "#ff8000" is kept, "#ff80" starts a comment,
      // and "12#x" stays one token for byte_value to refuse. A comment's first word of six hex
      // letters, such as "#decade", counts as a colour.
      const bool colour = word.size() == 7 && word[0] == '#' &&
                          word.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
      if (!colour && word[0] == '#') break;
      tokens.push_back(word);
    }
  }
  // The loop also ends at a normal end of file, which does not set bad(); only a failed read does,
  // and the tokens would then be incomplete.
  if (file.bad()) throw ToolError(kExitInput, path + ": read error");
  return tokens;
}

uint8_t byte_value(const std::string& token, const std::string& path) {
  size_t used = 0;
  int value = -1;
  try {
    value = std::stoi(token, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // stoi stops at the first character it cannot use, so `used` must reach the token's end: "12x"
  // stops at 2 of 3 and is refused. Text without digits or too large for an int throws, and used =
  // 0 then fails the same test.
  if (used != token.size() || value < 0 || value > 255)
    throw ToolError(kExitInput, path + ": \"" + token + "\" is not a number from 0 to 255");
  return uint8_t(value);
}

}  // namespace

std::array<uint8_t, 256> read_table_file(const std::string& path) {
  const std::vector<std::string> tokens = tokens_of(path);
  // The count must be exact, neither padded nor cut. A colour token counts as one here and is then
  // refused by byte_value.
  if (tokens.size() != 256)
    throw ToolError(kExitInput, path + ": a table holds 256 numbers from 0 to 255, found " +
                                    std::to_string(tokens.size()));
  std::array<uint8_t, 256> table{};
  for (size_t i = 0; i < 256; ++i)
    table[i] = byte_value(tokens[i], path);
  return table;
}

std::array<uint8_t, 768> read_palette_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  for (const std::string& token : tokens_of(path)) {
    // tokens_of lets a leading '#' through only with six hex digits after it, so stoi cannot fail
    // here: "#ff8000" gives 255, 128 and 0.
    if (token[0] == '#') {
      for (int c = 0; c < 3; ++c)
        bytes.push_back(uint8_t(std::stoi(token.substr(1 + 2 * c, 2), nullptr, 16)));
    } else {
      bytes.push_back(byte_value(token, path));
    }
  }
  // Only the total is checked for whole colours, so both notations may be mixed in one file. The
  // limit of 768 also keeps the copy below inside the array.
  if (bytes.empty() || bytes.size() % 3 != 0 || bytes.size() > 768)
    throw ToolError(kExitInput, path +
                                    ": a palette holds 1 to 256 colours, each #RRGGBB or three "
                                    "numbers R G B; found " +
                                    std::to_string(bytes.size()) + " numbers");
  std::array<uint8_t, 768> palette{};  // colours not given are black
  std::copy(bytes.begin(), bytes.end(), palette.begin());
  return palette;
}

}  // namespace matte::tool

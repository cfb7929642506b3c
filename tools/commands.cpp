#include "tools/commands.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/tool_error.h"

namespace matte::tool {

Image Session::mask(const std::string& path) const {
  return to_mask(decode_file(path), path, mask_rule);
}

Image Session::image(const std::string& path, bool keep_grey) const {
  return to_image(decode_file(path), path, image_rule, keep_grey);
}

void Session::run(const std::string& export_name, const std::function<int()>& call) const {
  run_export(export_name, call, fault);
}

void Session::write(const std::string& path, const Image& image) const {
  write_image_file(path, image);
}

CLI::App* add_command(CLI::App& app, Actions& actions, const std::string& name,
                      const std::string& export_name, const std::string& description,
                      const std::string& example, std::function<void()> action) {
  CLI::App* command = app.add_subcommand(name, description);
  if (!export_name.empty() && export_name != name) command->alias(export_name);
  command->footer(
      (export_name.empty() ? "" : "Runs " + export_name + " through the in-memory services. ") +
      "Global options (see matte --help): --cell WxH, --channel C, --invert, "
      "--drop-alpha.\n\nExample:\n  " +
      example);
  actions[command] = std::move(action);
  return command;
}

void require_same_size(const Image& a, const std::string& a_path, const Image& b,
                       const std::string& b_path) {
  if (a.width != b.width || a.height != b.height)
    throw ToolError(kExitInput, "sizes do not match: " + a_path + " is " + std::to_string(a.width) +
                                    " x " + std::to_string(a.height) + ", " + b_path + " is " +
                                    std::to_string(b.width) + " x " + std::to_string(b.height));
}

int64_t parse_named(const std::string& text, const std::vector<std::pair<std::string, int>>& names,
                    const std::string& what, int64_t low, int64_t high) {
  for (const auto& [name, value] : names)
    if (name == text) return value;
  std::string known;
  for (const auto& [name, value] : names)
    known += (known.empty() ? "" : ", ") + name;
  size_t used = 0;
  int64_t value = 0;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value < low || value > high)
    throw ToolError(kExitUsage, "unknown " + what + " \"" + text + "\"; use one of " + known +
                                    " or a number from " + std::to_string(low) + " to " +
                                    std::to_string(high));
  return value;
}

const std::vector<std::pair<std::string, int>>& mask_operators() {
  static const std::vector<std::pair<std::string, int>> names = {
      {"add", 0},
      {"subtract", 1},
      {"difference", 2},
      {"multiply", 3},
      {"multiply-inverse", 4},
      {"max", 5},
      {"min", 6},
      {"and", 7},
      {"or", 8},
      {"clear-uncovered", 9},
      {"clear-covered", 10},
  };
  return names;
}

const std::vector<std::pair<std::string, int>>& blur_modes() {
  static const std::vector<std::pair<std::string, int>> names = {
      {"product", 0}, {"max", 1}, {"none", 2}};
  return names;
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
  while (std::getline(file, line)) {
    for (auto& c : line)
      if (c == ',') c = ' ';
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      const bool colour = word.size() == 7 && word[0] == '#' &&
                          word.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
      if (!colour && word[0] == '#') break;
      tokens.push_back(word);
    }
  }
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
  if (used != token.size() || value < 0 || value > 255)
    throw ToolError(kExitInput, path + ": \"" + token + "\" is not a number from 0 to 255");
  return uint8_t(value);
}

}  // namespace

std::array<uint8_t, 256> read_table_file(const std::string& path) {
  const std::vector<std::string> tokens = tokens_of(path);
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
    if (token[0] == '#') {
      for (int c = 0; c < 3; ++c)
        bytes.push_back(uint8_t(std::stoi(token.substr(1 + 2 * c, 2), nullptr, 16)));
    } else {
      bytes.push_back(byte_value(token, path));
    }
  }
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

// The subcommands of the matte tool: one per export, each reading its inputs from files, running
// the export through the in-memory services and writing the changed buffer to its output file.
#pragma once

#include <CLI/CLI.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/export_catalogue.h"
#include "tools/service_buffers.h"
#include "tools/tool_files.h"

namespace matte::tool {

// What a subcommand does, for deciding which global options apply to it.
enum Uses : unsigned {
  kReadsMasks = 1u << 0,   // reads masks from files named on the command line
  kReadsImages = 1u << 1,  // reads images from files named on the command line
  kRunsExports = 1u << 2,  // calls exports of the library
  kMakesBuffers = 1u << 3,
  kWritesFiles = 1u << 4,
  kReadsFiles = 1u << 5,  // any file: set with kReadsMasks and kReadsImages, and by the demo
  kEverything = ~0u,
};

// What the global options choose, shared by every subcommand.
struct Session {
  MaskRule mask_rule;
  ImageRule image_rule;
  InjectedFault fault;
  bool verbose = false;
  bool quiet = false;
  // The files of this run: the global options that concern them, standard input read once, what
  // "-" is written as, the lossy-write warning given once.
  mutable imagefile::FileSession files = tool_file_session();

  Decoded decode(const std::string& path) const;
  // The same for a file to become an image: what its header refuses is refused before decoding.
  Decoded decode_image(const std::string& path) const;
  Image mask(const std::string& path) const;
  // keep_grey: a grey file stays 8-bit (for the merges, which take 8-bit buffers too).
  Image image(const std::string& path, bool keep_grey = false) const;
  void run(const std::string& export_name, const std::function<int()>& call) const;
  void run(const catalogue::Export& exported, const std::function<int()>& call) const {
    run(std::string(exported.name), call);
  }
  void write(const std::string& path, imagefile::ImageView image) const;
  // The buffer's pixels, encoded where the service holds them.
  void write(const std::string& path, BufferHandle buffer) const;
  // One line on stderr with --verbose, nothing otherwise.
  void note(const std::string& line) const;
};

// One subcommand: its action, run after the whole command line has been parsed and the global
// options applied; what it uses; and the options naming the files it writes.
struct Command {
  std::function<void()> action;
  unsigned uses = 0;
  std::vector<std::pair<std::string, const std::string*>> outputs;  // name shown, path
  // What its --help shows after the options, for the manual page too.
  std::string export_name, details, example;
};

// An option of the whole tool, accepted before or after the subcommand, and the subcommands it
// applies to (any of the `Uses` bits); elsewhere it is refused.
struct GlobalOption {
  CLI::Option* option;
  unsigned applies_to;
};

// "--cell": an option's first long name (CLI11 gives hidden options no name).
inline std::string option_name(const CLI::Option* option) {
  return option->get_lnames().empty() ? option->get_name() : "--" + option->get_lnames().front();
}

// The command line being built: the app, its global options and its subcommands.
struct Cli {
  CLI::App& app;
  std::vector<GlobalOption> globals;
  std::map<const CLI::App*, Command> commands;

  // A global option taking a value, or a flag for a bool.
  template <typename T>
  CLI::Option* add_global(const std::string& name, T& value, const std::string& help,
                          unsigned applies_to) {
    CLI::Option* option;
    if constexpr (std::is_same_v<T, bool>)
      option = app.add_flag(name, value, help);
    else
      option = app.add_option(name, value, help);
    globals.push_back({option, applies_to});
    return option;
  }

  // The subcommand of the export the catalogue gives `short_name` (its name spelled with hyphens,
  // the export's name as an alias); the action is handed the catalogue entry. `example` goes at
  // the end of its --help and must run as written from the repository's root (the tests run
  // every one).
  using ExportAction = std::function<void(const catalogue::Export&)>;
  CLI::App* add_export_command(std::string_view short_name, unsigned uses,
                               const std::string& description, const std::string& example,
                               ExportAction action) {
    return add_export_command(short_name, uses, description, "", example, std::move(action));
  }
  // The same with a longer explanation, shown by the subcommand's --help before the example.
  CLI::App* add_export_command(std::string_view short_name, unsigned uses,
                               const std::string& description, const std::string& details,
                               const std::string& example, ExportAction action);
  // A subcommand of the tool's own, running no export of its own name (crop, demo, help).
  CLI::App* add_command(const std::string& name, unsigned uses, const std::string& description,
                        const std::string& example, std::function<void()> action) {
    return add_command(name, "", uses, description, "", example, std::move(action));
  }
  // A file the command writes: a required positional (OUTPUT) or an option (--mask-output).
  CLI::Option* add_output(CLI::App* command, const std::string& name, std::string& path,
                          const std::string& help);

 private:
  CLI::App* add_command(const std::string& name, const std::string& export_name, unsigned uses,
                        const std::string& description, const std::string& details,
                        const std::string& example, std::function<void()> action);
};

// An integer option from `low` to `high`: a word that is not a number, or a number out of range,
// is refused saying which.
// The check add_number makes, for options declared otherwise (the global ones).
CLI::Validator whole_number_from(int64_t low, int64_t high);
CLI::Option* add_number(CLI::App* command, const std::string& name, int& value, int64_t low,
                        int64_t high, const std::string& help);
// The same check for a positional word; throws ToolError(kExitUsage) naming `what`.
int parse_number(const std::string& text, const std::string& what, int64_t low, int64_t high);

// The catalogue entry of the export with that short name (one the catalogue has).
const catalogue::Export& export_of(std::string_view short_name);

// The option or positional word of one argument of an export, made from its catalogue row: its
// name (--dx, or SOURCE for a buffer), range, default (set in `value`) and help. An INT is a
// whole number in its range, a FLAG a flag, an OPERATOR a positional word, a BLUR_MODE an option
// word, a TABLE or PALETTE a file option, a buffer a positional file. `help` replaces the row's
// help where the tool says more.
CLI::Option* add_argument(CLI::App* command, const catalogue::Export& exported,
                          std::string_view keyword, int& value);
CLI::Option* add_argument(CLI::App* command, const catalogue::Export& exported,
                          std::string_view keyword, bool& value);
CLI::Option* add_argument(CLI::App* command, const catalogue::Export& exported,
                          std::string_view keyword, std::string& value,
                          const std::string& help = "");
// The code the word of an OPERATOR or BLUR_MODE argument names: one of its catalogue names, in
// any case with '-' or '_', or one of their codes. Throws ToolError(kExitUsage) naming the
// argument, its names and codes otherwise.
int parse_argument(const catalogue::Export& exported, std::string_view keyword,
                   const std::string& text);
// "product, maximum (or max), plain": the names of an OPERATOR or BLUR_MODE argument.
std::string names_text(std::span<const catalogue::NamedCode> table);

// Throws ToolError(kExitInput) unless the images have the same width and height.
void require_same_size(const Image& a, const std::string& a_path, const Image& b,
                       const std::string& b_path);

// A named value or a number: "multiply" or "3". Throws ToolError(kExitUsage) naming `what`.
int64_t parse_named(const std::string& text, const std::vector<std::pair<std::string, int>>& names,
                    const std::string& what, int64_t low, int64_t high);

// Text files of numbers: a MaskMap table (256 values) and a palette (up to 256 colours).
std::array<uint8_t, 256> read_table_file(const std::string& path);
std::array<uint8_t, 768> read_palette_file(const std::string& path);

void add_mask_op_commands(Cli& cli, Session& session);
void add_point_commands(Cli& cli, Session& session);
void add_palette_commands(Cli& cli, Session& session);
void add_tiled_commands(Cli& cli, Session& session);
void add_blur_commands(Cli& cli, Session& session);
void add_merge_commands(Cli& cli, Session& session);
void add_crop_command(Cli& cli, Session& session);
void add_demo_command(Cli& cli, Session& session);
// The subcommands of the exports above none of these makes, from their catalogue rows alone.
void add_catalogue_commands(Cli& cli, Session& session);

}  // namespace matte::tool

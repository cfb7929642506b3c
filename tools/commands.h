// The subcommands of the matte tool: one per export, each reading its inputs from files, running
// the export through the in-memory services and writing the changed buffer to its output file.
#pragma once

#include <CLI/CLI.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/image_io.h"
#include "tools/service_buffers.h"

namespace matte::tool {

// What the global options choose, shared by every subcommand.
struct Session {
  MaskRule mask_rule;
  ImageRule image_rule;
  InjectedFault fault;

  Image mask(const std::string& path) const;
  // keep_grey: a grey file stays 8-bit (for the merges, which take 8-bit buffers too).
  Image image(const std::string& path, bool keep_grey = false) const;
  void run(const std::string& export_name, const std::function<int()>& call) const;
  void write(const std::string& path, const Image& image) const;
};

// The action of each subcommand, run after the whole command line has been parsed and the global
// options applied.
using Actions = std::map<const CLI::App*, std::function<void()>>;

// A subcommand for one export; `example` goes at the end of its --help.
CLI::App* add_command(CLI::App& app, Actions& actions, const std::string& name,
                      const std::string& export_name, const std::string& description,
                      const std::string& example, std::function<void()> action);

// Throws ToolError(kExitInput) unless the images have the same width and height.
void require_same_size(const Image& a, const std::string& a_path, const Image& b,
                       const std::string& b_path);

// A named value or a number: "multiply" or "3". Throws ToolError(kExitUsage) naming `what`.
int64_t parse_named(const std::string& text, const std::vector<std::pair<std::string, int>>& names,
                    const std::string& what, int64_t low, int64_t high);

// MaskOp's operator names, in code order.
const std::vector<std::pair<std::string, int>>& mask_operators();
// MaskBlur's modes.
const std::vector<std::pair<std::string, int>>& blur_modes();

// Text files of numbers: a MaskMap table (256 values) and a palette (up to 256 colours).
std::array<uint8_t, 256> read_table_file(const std::string& path);
std::array<uint8_t, 768> read_palette_file(const std::string& path);

void add_mask_op_commands(CLI::App& app, Actions& actions, Session& session);
void add_point_commands(CLI::App& app, Actions& actions, Session& session);
void add_palette_commands(CLI::App& app, Actions& actions, Session& session);
void add_tiled_commands(CLI::App& app, Actions& actions, Session& session);
void add_blur_commands(CLI::App& app, Actions& actions, Session& session);
void add_merge_commands(CLI::App& app, Actions& actions, Session& session);
void add_demo_command(CLI::App& app, Actions& actions, Session& session);

}  // namespace matte::tool

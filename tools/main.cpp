// matte: the library's exports on image files, through the in-memory services.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "imagefile/atomic_output.h"
#include "tools/batch.h"
#include "tools/commands.h"
#include "tools/help_text.h"
#include "tools/tool_error.h"
#include "tools/whole_numbers.h"

#ifndef MATTE_VERSION
#define MATTE_VERSION "unknown"
#endif

namespace matte::tool {
namespace {

// The notes after the subcommands, also the manual page's sections. Paragraphs are single lines,
// wrapped with the rest of the help (help_text.h); the rows of the table of other kinds keep their
// second column when wrapped.
ToolNotes tool_notes() {
  ToolNotes notes;
  notes.summary = "pixel operations on 8-bit masks and 24-bit images, on image files";
  notes.files =
      R"(Files: PNG, JPEG, TIFF, WebP and PGM/PPM, recognised by content when read and chosen by extension (.png .jpg .jpeg .tif .tiff .webp .pgm .ppm .pnm) or --format when written; "-" reads standard input or writes standard output (in --format, else the first input's format). Written: 8-bit grey or RGB PNG, JPEG and TIFF, binary P5/P6, RGB WebP (lossless unless --quality). Masks are 8-bit grey, images 24-bit RGB. Other kinds:
  1/2/4-bit grey        scaled to 0-255 and used as grey
  16-bit samples        scaled to 8 bits with rounding
  palette PNG, TIFF     expanded to RGB (a PNG transparency chunk counts as alpha)
  TIFF planes           separate planes read as interleaved samples; --page N
                        reads page N of a multi-page TIFF (1 is the first)
  WebP                  grey where R = G = B everywhere, else RGB (or RGBA)
  grey as an image      copied into R, G and B (the merges keep two grey images 8-bit)
  colour as a mask      RGB, RGBA, grey+alpha and palette files are refused unless --channel picks the coverage
  alpha in an image     RGBA and grey+alpha files are refused unless --drop-alpha
Files larger than 65535 pixels on a side or 268435456 pixels (--max-pixels N) are refused from their header, against hostile files; matte writes no file larger than it reads back. A mask written as JPEG or lossy WebP is not exact: matte warns.)";
  notes.outputs =
      R"(Outputs are written to a new file beside the target (beside the file a symbolic link names) and put in its place whole, keeping its permission bits; a failed or interrupted run (any signal, SIGKILL included where the file system has unnamed temporary files) leaves an existing file as it was and no temporary file behind. Devices, named pipes, sockets and /dev/stdout are written into, never replaced. Two outputs naming one file are refused. The ICC profile and EXIF of the first input are written into PNG, JPEG, WebP and TIFF outputs (into TIFF as its Orientation and description tags and its EXIF directory), the EXIF orientation as it was (the pixels are not turned); --strip drops them.)";
  notes.order =
      R"(A subcommand's options may also stand before it (matte --radius 3 blur in.png out.png), and the tool's options after it.)" +
      std::string("\n\n") + batch_help();
  notes.exit_status =
      R"(Exit status: 0 success, 2 bad command line, 3 unusable input file, 4 the library or the buffer service failed, 5 the output cannot be written, 128 + N killed by signal N.)";
  notes.main_job = "matte demo --out demo-output";
  return notes;
}

std::string footer_of(const ToolNotes& notes) {
  return notes.files + "\n\n" + notes.outputs + "\n\n" + notes.order + "\n\n" + notes.exit_status +
         "\n\nMain job: " + notes.main_job;
}

// "256x128" -> the service's default nominal cell size for every buffer made from a file.
void apply_cell_size(const std::string& text) {
  const auto [width, height] = parse_size(text, 1, 65536, "--cell", "64x64");
  MemSetDefaultCellSize(int(width), int(height));
}

Channel parse_channel(const std::string& text) {
  if (const auto channel = imagefile::channel_named(text)) return *channel;
  throw ToolError(kExitUsage, "--channel wants grey, r, g, b or a; got \"" + text + "\"");
}

// What a subcommand lacks for a global option to apply to it.
std::string lacking(unsigned applies_to, unsigned uses) {
  if (uses == 0) return "takes no global options";
  if (applies_to & kReadsMasks) return "reads no masks from files";
  if (applies_to & kReadsImages) return "reads no images from files";
  if (applies_to & kRunsExports) return "runs no export";
  if (applies_to & kReadsFiles) return "reads no files";
  if (applies_to & kMakesBuffers) return "makes no buffers";
  return "writes no files";
}

// Refuses a global option given to a subcommand it does not apply to, and two outputs naming one
// file; both before any file is read.
void check_command_line(const Cli& cli, const CLI::App* command) {
  const Command& chosen = cli.commands.at(command);
  const std::string name = command->get_name();
  for (const GlobalOption& global : cli.globals)
    if (global.option->count() > 0 && !(global.applies_to & chosen.uses))
      throw ToolError(kExitUsage, option_name(global.option) + " does not apply to " + name + ": " +
                                      name + " " + lacking(global.applies_to, chosen.uses));
  std::vector<std::pair<std::string, std::string>> keys;  // output's name, file's identity
  for (const auto& [label, path] : chosen.outputs) {
    if (path->empty()) continue;
    const std::string key = imagefile::output_identity(*path);
    for (const auto& [other_label, other_key] : keys)
      if (other_key == key)
        throw ToolError(kExitUsage, other_label + " and " + label + " name one file (" + *path +
                                        "); give them different names");
    keys.push_back({label, key});
  }
}

int usage_error(const std::string& message, const CLI::App* command) {
  const std::string help = command ? "matte " + command->get_name() + " --help" : "matte --help";
  std::fprintf(stderr, "matte: %s (see %s)\n", message.c_str(), help.c_str());
  return kExitUsage;
}

// The message of a failed run on stderr; its exit status.
int report(const ToolError& error, const CLI::App* command) {
  if (error.status() == kExitUsage) return usage_error(error.what(), command);
  std::fprintf(stderr, "matte: %s\n", error.what());
  return error.status();
}

// Every name an option of `command` answers to, the global ones that apply to it included.
std::vector<std::string> option_names(const Cli& cli, const CLI::App* command) {
  std::vector<std::string> names;
  const auto add = [&](const CLI::Option* option) {
    for (const std::string& name : option->get_lnames())
      names.push_back("--" + name);
    for (const std::string& name : option->get_snames())
      names.push_back("-" + name);
  };
  for (const CLI::Option* option : command->get_options())
    if (option != command->get_help_ptr()) add(option);
  const unsigned uses = cli.commands.at(command).uses;
  for (const GlobalOption& global : cli.globals)
    if ((global.applies_to & uses) && !global.option->get_group().empty()) add(global.option);
  return names;
}

// "; did you mean --radius?" when a name lies close to `word`, else nothing.
std::string suggestion(const std::string& word, const std::vector<std::string>& names) {
  const std::string near = closest(word, names);
  return near.empty() ? "" : "; did you mean " + near + "?";
}

// The option of `command` itself (not of its subcommands) that `word` names ("--radius",
// "--radius=3", "-V"), or null.
const CLI::Option* named_option(const CLI::App* command, const std::string& word) {
  const std::string name = word.substr(0, word.find('='));
  for (const CLI::Option* option : command->get_options())
    if (!option->get_positional() && option->check_name(name)) return option;
  return nullptr;
}

bool takes_value(const CLI::Option* option) {
  return option->get_expected_max() > 0 && option->get_type_size_max() > 0;
}

// The subcommands having an option named `word`: "blur" or "add, subtract and merge-at".
std::string subcommands_with(const Cli& cli, const std::string& word) {
  std::vector<std::string> names;
  for (const CLI::App* sub : cli.app.get_subcommands({}))
    if (named_option(sub, word)) names.push_back(sub->get_name());
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// The message for a word the parser could not place.
int extra_word_error(const Cli& cli, const CLI::App* command, const std::string& word) {
  if (!command) {
    std::vector<std::string> names;
    for (const CLI::App* sub : cli.app.get_subcommands({}))
      names.push_back(sub->get_name());
    if (word[0] == '-') {
      std::vector<std::string> globals;
      for (const GlobalOption& global : cli.globals)
        if (!global.option->get_group().empty()) globals.push_back(option_name(global.option));
      return usage_error("unknown option " + word + suggestion(word, globals), nullptr);
    }
    return usage_error("unknown subcommand \"" + word + "\"" + suggestion(word, names), nullptr);
  }
  const std::string name = command->get_name();
  if (word.size() > 1 && word[0] == '-') {
    const std::string option = word.substr(0, word.find('='));
    std::string message = "unknown option " + word + " for " + name;
    const std::string near = suggestion(option, option_names(cli, command));
    const std::string owners = subcommands_with(cli, option);
    if (!near.empty())
      message += near;
    else if (!owners.empty())
      message += " (" + option + " is an option of " + owners + ")";
    return usage_error(message, command);
  }
  const std::string positionals = positional_names(command);
  return usage_error("unexpected argument \"" + word + "\": " + name + " takes " +
                         (positionals.empty() ? "no arguments" : positionals),
                     command);
}

// Options of the subcommand given before it ("matte --radius 3 blur a b") moved after it, where
// its parser looks for them; the tool's own options stay where they are. A word before the
// subcommand that is neither an option nor an option's value is left for the parser to refuse.
// Returns false, having printed the message, when options come with no subcommand at all.
bool options_after_subcommand(const Cli& cli, std::vector<std::string>& words, int& status) {
  std::vector<std::string> moved, kept;
  size_t at = 0;
  for (; at < words.size(); ++at) {
    const std::string& word = words[at];
    if (word == "--") return true;
    const bool has_value = word.find('=') != std::string::npos;
    if (word.size() > 1 && word[0] == '-') {
      std::vector<std::string>& into = named_option(&cli.app, word) ? kept : moved;
      const CLI::Option* option = named_option(&cli.app, word);
      if (!option)
        for (const CLI::App* sub : cli.app.get_subcommands({}))
          if ((option = named_option(sub, word))) break;
      into.push_back(word);
      if (option && takes_value(option) && !has_value && at + 1 < words.size())
        into.push_back(words[++at]);
      continue;
    }
    try {
      cli.app.get_subcommand(word);
      break;
    } catch (const CLI::OptionNotFound&) {
      return true;  // not a subcommand: the parser names it
    }
  }
  if (moved.empty()) return true;
  if (at == words.size()) {
    const std::string& first = moved.front();
    const std::string owners = subcommands_with(cli, first);
    status = owners.empty() ? extra_word_error(cli, nullptr, first)
                            : usage_error(first.substr(0, first.find('=')) + " is an option of " +
                                              owners + ": give the subcommand",
                                          nullptr);
    return false;
  }
  std::vector<std::string> reordered = kept;
  reordered.push_back(words[at]);
  reordered.insert(reordered.end(), moved.begin(), moved.end());
  reordered.insert(reordered.end(), words.begin() + long(at) + 1, words.end());
  words = std::move(reordered);
  return true;
}

// How often `words` name `option` before a "--".
int times_given(const CLI::Option* option, const std::vector<std::string>& words) {
  int times = 0;
  for (const std::string& word : words) {
    if (word == "--") break;
    if (word.size() > 1 && word[0] == '-' && option->check_name(word.substr(0, word.find('='))))
      ++times;
  }
  return times;
}

int run(int argc, char** argv) {
  CLI::App app{
      "matte: pixel operations on 8-bit masks and 24-bit images, run on image files through "
      "the in-memory buffer service. One subcommand per export of libmatte; inputs come in the "
      "export's argument order, then the output file.",
      "matte"};
  app.set_version_flag("-V,--version", std::string("matte ") + MATTE_VERSION);
  app.require_subcommand(1);
  app.fallthrough();  // global options may also follow the subcommand
  const ToolNotes notes = tool_notes();
  app.footer(footer_of(notes));
  set_help_formatter(app);

  Cli cli{app, {}, {}};
  std::string cell, channel, fault, format;
  int64_t max_pixels = 0;
  bool quiet = false;
  Session session;
  // The global options: one line each, with the subcommands they apply to.
  cli.add_global("--cell", cell,
                 "nominal cell size WxH of every buffer made from a file (default: full-width "
                 "strips of about 512K pixels); "
                 "results do not depend on it",
                 kMakesBuffers)
      ->type_name("WxH");
  cli.add_global("--channel", channel,
                 "take masks from this channel of colour or alpha files: grey (luma (77R + 150G "
                 "+ 29B + 128) / 256 for colour), r, g, b or a",
                 kReadsMasks)
      ->type_name("C");
  cli.add_global("--invert", session.mask_rule.invert,
                 "masks read from files are 255 minus the value (dark shapes on light ground)",
                 kReadsMasks);
  cli.add_global("--drop-alpha", session.image_rule.drop_alpha,
                 "use images with alpha, ignoring the alpha channel", kReadsImages);
  cli.add_global("--quiet", quiet, "no output on success (the default; the demo's table too)",
                 kEverything);
  cli.add_global("--verbose", session.verbose,
                 "say on stderr what was read, the export called and its time, and what was "
                 "written",
                 kEverything);
  cli.add_global("--format", format,
                 "output format where the output's name has no known extension, or is -, and "
                 "of the demo's files: png, pgm, ppm, pnm, jpeg, tiff or webp",
                 kWritesFiles)
      ->type_name("F");
  cli.add_global("--quality", session.files.options().quality,
                 "JPEG quality 1-100 (default 90); makes WebP output lossy at that quality",
                 kWritesFiles)
      ->type_name("Q")
      ->check(whole_number_from(1, 100));
  cli.add_global("--strip", session.files.options().strip_metadata,
                 "write no ICC profile or EXIF (else those of the first input are kept, the EXIF "
                 "orientation as it was, where the output format holds them)",
                 kWritesFiles);
  cli.add_global("--page", session.files.options().page,
                 "the page of a multi-page TIFF input to read, 1 being the first (the default); "
                 "other files have page 1 only",
                 kReadsFiles)
      ->type_name("N")
      ->check(whole_number_from(1, INT32_MAX));
  cli.add_global("--max-pixels", max_pixels,
                 "largest image read or written, in pixels (default 268435456, against hostile "
                 "headers)",
                 kReadsFiles | kWritesFiles)
      ->type_name("N")
      ->check(whole_number_from(1, kMaxPixelsCeiling));
  cli.add_global("--fail-call", fault,
                 "for testing: make the Nth call of a service function (e.g. lock-buffer:1) "
                 "made by the export fail",
                 kRunsExports)
      ->group("");

  add_mask_op_commands(cli, session);
  add_point_commands(cli, session);
  add_palette_commands(cli, session);
  add_tiled_commands(cli, session);
  add_blur_commands(cli, session);
  add_merge_commands(cli, session);
  add_catalogue_commands(cli, session);
  add_crop_command(cli, session);
  add_demo_command(cli, session);
  add_help_command(cli);
  // A file argument's name says what it is; CLI11's "TEXT" beside it says nothing more.
  for (CLI::App* command : app.get_subcommands({}))
    for (CLI::Option* option : command->get_options())
      if (option->get_positional() && option->get_type_name() == "TEXT") option->type_name("");

  // The manual page and the bash completion, made at build time from the same text as --help.
  if (argc == 2 && std::string(argv[1]) == "--help-man") {
    std::fputs(man_page(cli, notes, MATTE_VERSION).c_str(), stdout);
    return kExitSuccess;
  }
  if (argc == 2 && std::string(argv[1]) == "--help-bash-completion") {
    std::string modes;
    for (const auto& [name, code] : blur_modes())
      modes += (modes.empty() ? "" : " ") + name;
    std::fputs(bash_completion(cli, {{"--channel", "grey r g b a"},
                                     {"--format", "png pgm ppm pnm jpeg tiff webp"},
                                     {"--mode", modes},
                                     {"--out", "<directory>"},
                                     {"--samples", "<directory>"},
                                     {"--table", "<file>"},
                                     {"--palette", "<file>"},
                                     {"--mask-output", "<file>"}})
                   .c_str(),
               stdout);
    return kExitSuccess;
  }
  // With no arguments at all, the usage is the answer: it goes where errors go.
  if (argc <= 1) {
    std::fputs(help_text(app, &app).c_str(), stderr);
    return kExitUsage;
  }
  // "matte help SUB" is "matte SUB --help"; "matte help" is "matte --help".
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words[0] == "help" && (words.size() == 1 || words[1][0] != '-')) {
    words.erase(words.begin());
    if (!words.empty() && words[0][0] != '-') {
      try {
        app.get_subcommand(words[0]);
      } catch (const CLI::OptionNotFound&) {
        return extra_word_error(cli, nullptr, words[0]);
      }
    }
    words.insert(words.begin() + (words.empty() ? 0 : 1), "--help");
  }
  if (const std::optional<int> batch = run_batch(cli, words)) return *batch;
  int status = kExitSuccess;
  if (!options_after_subcommand(cli, words, status)) return status;
  const std::vector<std::string> given = words;
  std::reverse(words.begin(), words.end());  // CLI11 takes them last first

  const auto chosen = [&app]() -> const CLI::App* {
    const auto parsed = app.get_subcommands();
    return parsed.empty() ? nullptr : parsed.front();
  };
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    std::fputs(help_text(app, chosen() ? chosen() : &app).c_str(), stdout);
    return kExitSuccess;
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --version
  } catch (const CLI::ExtrasError&) {
    const CLI::App* command = chosen();
    const std::vector<std::string> extra = command ? command->remaining() : app.remaining();
    const std::vector<std::string> top = app.remaining();
    const std::string word = !extra.empty() ? extra.front() : !top.empty() ? top.front() : "";
    return extra_word_error(cli, command, word);
  } catch (const CLI::ArgumentMismatch& e) {
    // "--radius: 1 required <range> missing": the option's name is all that matters, and
    // whether it was left without a value or given more than once.
    const std::string what = e.what();
    std::string name = what.substr(0, what.find(':'));
    const CLI::Option* option = chosen() ? named_option(chosen(), name) : nullptr;
    if (!option) option = named_option(&app, name);
    // An option out of the help's groups is named by CLI11 with nothing: the last option word
    // given names it.
    if (name.empty() || !option)
      for (auto word = given.rbegin(); word != given.rend(); ++word)
        if (word->size() > 2 && word->compare(0, 2, "--") == 0) {
          const CLI::Option* named = chosen() ? named_option(chosen(), *word) : nullptr;
          if (!named) named = named_option(&app, *word);
          if (named && takes_value(named)) {
            option = named;
            name = word->substr(0, word->find('='));
            break;
          }
        }
    if (option && times_given(option, given) > 1)
      return usage_error(name + " was given more than once; give it once", chosen());
    return usage_error(name + " wants a value", chosen());
  } catch (const CLI::ParseError& e) {
    // An unknown subcommand is left over as an extra word rather than named by the parser.
    const std::vector<std::string> extra = app.remaining();
    if (!chosen() && !extra.empty() && extra.front()[0] != '-')
      return extra_word_error(cli, nullptr, extra.front());
    return usage_error(e.what(), chosen());
  }

  const CLI::App* command = chosen();
  try {
    check_command_line(cli, command);
    if (quiet && session.verbose)
      throw ToolError(kExitUsage, "--quiet and --verbose contradict each other; give one");
    if (!cell.empty()) apply_cell_size(cell);
    if (!channel.empty()) session.mask_rule.channel = parse_channel(channel);
    if (!fault.empty()) session.fault = parse_fault(fault);
    if (!format.empty()) session.files.options().format = parse_format(format);
    if (max_pixels > 0) session.files.options().max_pixels = max_pixels;
    session.quiet = quiet;
    cli.commands.at(command).action();
  } catch (const ToolError& e) {
    return report(e, command);
  } catch (const imagefile::FileError& e) {
    return report(as_tool_error(e), command);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "matte: out of memory\n");
    return kExitOperation;
  }
  return kExitSuccess;
}

}  // namespace
}  // namespace matte::tool

int main(int argc, char** argv) {
  return matte::tool::run(argc, argv);
}

// The subcommand of every export that has no form of its own in the tool but whose arguments are
// masks, numbers and tables (catalogue/export_calls.h): its words, options, help and example all
// come from the export's catalogue rows.
#include <matte/matte.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/export_calls.h"
#include "tools/commands.h"

namespace matte::tool {
namespace {

// Builds subcommands for exports straight from their catalogue rows. Registration binds one slot
// per argument to an option or positional word, and the action later walks the same rows by the
// same index, turning each slot into an integer, a buffer handle or a table pointer. The resulting
// list goes to the export by name, and the destination mask's buffer is written out. Registration
// of these commands has to come after that of the hand-written ones, since exports that already
// have a command are skipped.
struct Args {
  // One per argument, in C order: a file name, a number's text, a flag, a named code's word.
  std::vector<std::string> words;
  // The slots run parallel to the argument rows, so slot i is used only if row i has a matching
  // role. Options hold references to the elements, so these vectors must not be resized after
  // construction.
  std::vector<int> numbers;
  // A plain array, because std::vector<bool> cannot give the bool& that add_argument takes. The
  // trailing parentheses in its allocation start each flag as false.
  std::unique_ptr<bool[]> flags;
  std::string output;
  explicit Args(std::size_t count) : words(count), numbers(count), flags(new bool[count]()) {}
};

// "matte NAME --channel grey samples/horse.png samples/horse.png NAME.png": the example every
// generic subcommand shows and the tests run, on the masks of the samples.
std::string example_of(const catalogue::Export& exported) {
  // Number, flag and blur mode arguments are left out of the example, so it runs with their
  // defaults.
  std::string text = "matte " + catalogue::spelled(exported.short_name, '-') + " --channel grey";
  for (const catalogue::Argument& argument : exported.arguments()) {
    if (argument.role == catalogue::Role::kTABLE)
      text += " --" + std::string(argument.keyword) + " samples/fade.txt";
    if (argument.role == catalogue::Role::kOPERATOR) text += " max";
  }
  // A second pass puts the files after the operator wherever the rows place them, matching the
  // order in which the positionals are registered below.
  for (const catalogue::Argument& argument : exported.arguments())
    if (argument.is_buffer()) text += " samples/horse.png";
  return text + " \\\n    " + catalogue::spelled(exported.short_name, '-') + ".png";
}

void add_catalogue_command(Cli& cli, const Session& session, const catalogue::Export& exported) {
  auto args = std::make_shared<Args>(exported.argument_count);
  CLI::App* command = cli.add_export_command(
      exported.short_name, kReadsMasks | kRunsExports | kMakesBuffers | kWritesFiles,
      std::string(exported.summary), example_of(exported),
      [&session, args](const catalogue::Export& called) {
        session.files.check_output_path(args->output, 1);
        const auto rows = called.arguments();
        std::vector<Buffer> buffers;
        buffers.reserve(rows.size());
        std::vector<intptr_t> values(rows.size());
        // The argument list holds raw pointers into these arrays, so the reserve is essential:
        // growth would move the tables and leave earlier pointers dangling.
        std::vector<std::array<uint8_t, 256>> tables;
        tables.reserve(rows.size());
        // Points at the first mask read, which later masks are compared with. It stays valid
        // because masks is reserved to the row count and never reallocates.
        const Image* first = nullptr;
        std::vector<Image> masks;
        masks.reserve(rows.size());
        BufferHandle changed = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          switch (rows[i].role) {
            case catalogue::Role::kSOURCE_MASK:
            case catalogue::Role::kDESTINATION_MASK:
              masks.push_back(session.mask(args->words[i]));
              // An export that takes an offset may combine masks of different sizes, so only the
              // others need equal ones.
              if (first && !called.takes_offset())
                require_same_size(*first, args->words[0], masks.back(), args->words[i]);
              if (!first) first = &masks.back();
              buffers.push_back(make_buffer(std::move(masks.back())));
              values[i] = buffers.back().get();
              // The destination is modified in place, so its handle is kept for writing after the
              // call. The buffers vector still owns it then.
              if (rows[i].role == catalogue::Role::kDESTINATION_MASK)
                changed = buffers.back().get();
              break;
            case catalogue::Role::kTABLE:
              tables.push_back(read_table_file(args->words[i]));
              values[i] = reinterpret_cast<intptr_t>(tables.back().data());
              break;
            case catalogue::Role::kOPERATOR:
            case catalogue::Role::kBLUR_MODE:
              values[i] = parse_argument(called, rows[i].keyword, args->words[i]);
              break;
            case catalogue::Role::kFLAG:
              values[i] = args->flags[i] ? 1 : 0;
              break;
            default:
              values[i] = args->numbers[i];
              break;
          }
        }
        // The values are in the export's own argument order, one per row, because they were filled
        // by row index.
        session.run(called, [&] { return catalogue::call_export(called.name, values); });
        session.write(args->output, changed);
      });
  const auto rows = exported.arguments();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].role == catalogue::Role::kINT) {
      add_argument(command, exported, rows[i].keyword, args->numbers[i]);
    } else if (rows[i].role == catalogue::Role::kFLAG) {
      add_argument(command, exported, rows[i].keyword, args->flags[i]);
    } else if (rows[i].role == catalogue::Role::kOPERATOR) {
      add_argument(command, exported, rows[i].keyword, args->words[i]);
    }
  }
  // Files are registered after the operator, since positionals are matched in the order they are
  // declared. Tables and blur modes are options, so their place here does not matter.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].is_buffer() || rows[i].role == catalogue::Role::kTABLE ||
        rows[i].role == catalogue::Role::kBLUR_MODE)
      add_argument(command, exported, rows[i].keyword, args->words[i]);
  cli.add_output(command, "OUTPUT", args->output, "the changed mask");
}

}  // namespace

// Commands without an export name never match here, so they hide no export. The scan of
// cli.commands ends before a new command is added to it.
void add_catalogue_commands(Cli& cli, Session& session) {
  for (const catalogue::Export& exported : catalogue::kExports) {
    bool made = false;
    for (const auto& [app, command] : cli.commands)
      made |= command.export_name == exported.name;
    if (!made && catalogue::has_generic_form(exported))
      add_catalogue_command(cli, session, exported);
  }
}

}  // namespace matte::tool

// invert, threshold, map, fill, equalize: MaskInvert, MaskThresh, MaskMap, MaskFill and
// MaskEqualize.
#include <matte/matte.h>

#include <memory>

#include "tools/commands.h"

namespace matte::tool {
namespace {

// The paths for commands that change a single mask. Commands with a further setting derive from
// it, so the two helpers below can take their arguments as a plain OneMask.
struct OneMask {
  std::string mask, output;
};

// No kReadsImages here: every input of these commands is loaded as a mask.
constexpr unsigned kUses = kReadsMasks | kRunsExports | kMakesBuffers | kWritesFiles;

// MASK OUTPUT, for the exports that change one mask in place.
void add_mask_arguments(Cli& cli, CLI::App* command, std::string_view short_name, OneMask& args) {
  // The name must be one the catalogue knows and must match the command being built, since the
  // description of the argument is taken from that entry.
  add_argument(command, export_of(short_name), "mask", args.mask);
  cli.add_output(command, "OUTPUT", args.output, "the changed mask");
}

// Loads the mask, runs `call` on its buffer and writes the result.
template <typename Call>
void change_one_mask(const Session& session, const OneMask& args, const catalogue::Export& exported,
                     Call call) {
  // A mask has one channel, so the output path can be checked before the input is loaded, and a
  // bad path costs no work.
  session.files.check_output_path(args.output, 1);
  const Buffer mask = make_buffer(session.mask(args.mask));
  // `call` takes just the buffer handle and returns the export's result, which goes back to
  // session.run. Any other parameter has to be captured by the caller. The export changes the
  // buffer in place, so the same buffer is then written.
  session.run(exported, [&] { return call(mask.get()); });
  session.write(args.output, mask.get());
}

}  // namespace

void add_point_commands(Cli& cli, Session& session) {
  {
    auto args = std::make_shared<OneMask>();
    CLI::App* command =
        cli.add_export_command("invert", kUses, std::string(export_of("invert").summary),
                               "matte invert --channel grey samples/horse.png horse-coverage.png",
                               [&session, args](const catalogue::Export& exported) {
                                 // MaskInvert needs nothing but the handle, so it can be passed as
                                 // it is; exports with more parameters are wrapped in a lambda.
                                 change_one_mask(session, *args, exported, MaskInvert);
                               });
    add_mask_arguments(cli, command, "invert", *args);
  }
  {
    struct Args : OneMask {
      int threshold = 0;
    };
    auto args = std::make_shared<Args>();
    // The limits in the added text have a use: a threshold of 256 turns any mask into an empty one
    // of the same size, which is how the merge-at example makes its first coverage.
    CLI::App* command = cli.add_export_command(
        "threshold", kUses,
        std::string(export_of("threshold").summary) +
            " (a threshold above 255 makes every byte 0, one of 0 or less every byte 255)",
        "matte threshold --threshold 100 --channel grey samples/chelsea.png \\\n"
        "    cat-hard.png",
        [&session, args](const catalogue::Export& exported) {
          // The inner lambda may capture by reference because change_one_mask finishes with it
          // before returning, while `args` is still held by the callback.
          change_one_mask(session, *args, exported,
                          [&](BufferHandle mask) { return MaskThresh(mask, args->threshold); });
        });
    add_argument(command, export_of("threshold"), "threshold", args->threshold);
    add_mask_arguments(cli, command, "threshold", *args);
  }
  {
    struct Args : OneMask {
      std::string table;
    };
    auto args = std::make_shared<Args>();
    CLI::App* command = cli.add_export_command(
        "map", kUses, std::string(export_of("map").summary),
        "matte map --table samples/fade.txt --channel grey samples/chelsea.png \\\n"
        "    cat-faded.png",
        [&session, args](const catalogue::Export& exported) {
          // Read before change_one_mask starts, so an error in the table is reported ahead of one
          // in the output path or the mask. The local also keeps the entries alive while MaskMap
          // uses the pointer to them.
          const auto table = read_table_file(args->table);
          change_one_mask(session, *args, exported,
                          [&](BufferHandle mask) { return MaskMap(mask, table.data()); });
        });
    add_argument(command, export_of("map"), "table", args->table,
                 "text file of 256 numbers 0-255 (entry v for byte v), separated by spaces, "
                 "commas or newlines; '#' starts a comment");
    add_mask_arguments(cli, command, "map", *args);
  }
  {
    // Not derived from OneMask, because this export takes two masks and writes into the second;
    // for the same reason the callback does the loading and writing itself.
    struct Args {
      std::string source, destination, output;
      int level = 0;
    };
    auto args = std::make_shared<Args>();
    CLI::App* command = cli.add_export_command(
        "fill", kUses, std::string(export_of("fill").summary),
        "matte fill --level 200 --channel grey --invert samples/horse.png \\\n"
        "    samples/horse.png filled.png",
        [&session, args](const catalogue::Export& exported) {
          session.files.check_output_path(args->output, 1);
          Image source = session.mask(args->source);
          Image destination = session.mask(args->destination);
          // Must stay ahead of the moves below, which leave both images unusable.
          require_same_size(source, args->source, destination, args->destination);
          const Buffer s = make_buffer(std::move(source)), d = make_buffer(std::move(destination));
          // The level is passed on as typed, with no range check in this callback. The destination
          // buffer holds the result.
          session.run(exported, [&] { return MaskFill(s.get(), d.get(), args->level); });
          session.write(args->output, d.get());
        });
    add_argument(command, export_of("fill"), "level", args->level);
    add_argument(command, export_of("fill"), "source", args->source);
    add_argument(command, export_of("fill"), "destination", args->destination);
    cli.add_output(command, "OUTPUT", args->output, "the new destination");
  }
  {
    auto args = std::make_shared<OneMask>();
    // This command passes one more text than the others, a paragraph between the summary and the
    // examples. Its rule in numbers: with N = 508, a level stands for 508 / 254 = 2 pixels. If
    // value 1 holds 5 pixels, the level rises only to 1 and 3 pixels are carried on; if value 2
    // holds 1 pixel, the count of 4 lifts it to 2, with 2 left over.
    CLI::App* command = cli.add_export_command(
        "equalize", kUses, std::string(export_of("equalize").summary),
        "With N partly covered pixels, each output level stands for N / 254 of them: the "
        "values are counted upward from 1 and the level, starting at 0, rises by one each time "
        "the count reaches another N / 254. It rises at most one level per value counted (the "
        "surplus of a crowded value is carried on to the values after it), so no value ever "
        "moves up: values holding few pixels share a level, and values the mask does not use "
        "are taken out. A mask using only a band of values comes down to start near 0; a "
        "photograph's grey stays as dark or gets darker, since its contrast is never "
        "stretched. Fewer than 254 partly covered pixels leave the mask as it is.\n\n",
        "matte map --table samples/fade.txt --channel grey samples/chelsea.png \\\n"
        "    cat-faded.png\n"
        "matte equalize cat-faded.png cat-equalized.png",
        [&session, args](const catalogue::Export& exported) {
          change_one_mask(session, *args, exported, MaskEqualize);
        });
    // There is no setting to add, so OneMask and the shared helper cover the whole command line.
    add_mask_arguments(cli, command, "equalize", *args);
  }
}

}  // namespace matte::tool

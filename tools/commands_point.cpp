// invert, threshold, map, fill, equalize: MaskInvert, MaskThresh, MaskMap, MaskFill and
// MaskEqualize.
#include <memory>

#include "matte.h"
#include "tools/commands.h"

namespace matte::tool {
namespace {

struct OneMask {
  std::string mask, output;
};

// MASK OUTPUT, for the exports that change one mask in place.
void add_mask_arguments(CLI::App* command, OneMask& args) {
  command->add_option("MASK", args.mask, "mask to change")->required();
  command->add_option("OUTPUT", args.output, "the changed mask")->required();
}

// Loads the mask, runs `call` on its buffer and writes the result.
template <typename Call>
void change_one_mask(const Session& session, const OneMask& args, const char* export_name,
                     Call call) {
  check_output_path(args.output, 1);
  const Buffer mask = make_buffer(session.mask(args.mask));
  session.run(export_name, [&] { return call(mask.get()); });
  session.write(args.output, read_buffer(mask.get()));
}

}  // namespace

void add_point_commands(CLI::App& app, Actions& actions, Session& session) {
  {
    auto args = std::make_shared<OneMask>();
    CLI::App* command = add_command(
        app, actions, "invert", "MaskInvert", "every byte v becomes 255 - v",
        "matte invert --channel grey samples/horse.png horse-coverage.png",
        [&session, args] { change_one_mask(session, *args, "MaskInvert", MaskInvert); });
    add_mask_arguments(command, *args);
  }
  {
    struct Args : OneMask {
      int threshold = 128;
    };
    auto args = std::make_shared<Args>();
    CLI::App* command = add_command(
        app, actions, "threshold", "MaskThresh",
        "bytes at or above the threshold become 255, the others 0",
        "matte threshold --threshold 128 soft.png hard.png", [&session, args] {
          change_one_mask(session, *args, "MaskThresh",
                          [&](BufferHandle mask) { return MaskThresh(mask, args->threshold); });
        });
    command->add_option("--threshold", args->threshold, "the threshold, any int (default 128)");
    add_mask_arguments(command, *args);
  }
  {
    struct Args : OneMask {
      std::string table;
    };
    auto args = std::make_shared<Args>();
    CLI::App* command = add_command(
        app, actions, "map", "MaskMap", "every byte v becomes table[v]",
        "matte map --table gamma.txt mask.png out.png", [&session, args] {
          const auto table = read_table_file(args->table);
          change_one_mask(session, *args, "MaskMap",
                          [&](BufferHandle mask) { return MaskMap(mask, table.data()); });
        });
    command
        ->add_option("--table", args->table,
                     "text file of 256 numbers 0-255 (entry v for byte v), separated by spaces, "
                     "commas or newlines; '#' starts a comment")
        ->required();
    add_mask_arguments(command, *args);
  }
  {
    struct Args {
      std::string source, destination, output;
      int level = 255;
    };
    auto args = std::make_shared<Args>();
    CLI::App* command = add_command(
        app, actions, "fill", "MaskFill",
        "raise DESTINATION to LEVEL x SOURCE / 255 where SOURCE is set (never lowers it); two "
        "masks of one size",
        "matte fill --level 200 brush.png selection.png out.png", [&session, args] {
          check_output_path(args->output, 1);
          const Image source = session.mask(args->source);
          const Image destination = session.mask(args->destination);
          require_same_size(source, args->source, destination, args->destination);
          const Buffer s = make_buffer(source), d = make_buffer(destination);
          session.run("MaskFill", [&] { return MaskFill(s.get(), d.get(), args->level); });
          session.write(args->output, read_buffer(d.get()));
        });
    command->add_option("--level", args->level, "fill level 0-255 (default 255)")
        ->check(CLI::Range(0, 255));
    command->add_option("SOURCE", args->source, "mask that says where and how much")->required();
    command->add_option("DESTINATION", args->destination, "mask to raise")->required();
    command->add_option("OUTPUT", args->output, "the new destination")->required();
  }
  {
    auto args = std::make_shared<OneMask>();
    CLI::App* command = add_command(
        app, actions, "equalize", "MaskEqualize",
        "spread the partly covered values (1-254) evenly over the levels; 0 and 255 stay",
        "matte equalize soft.png even.png",
        [&session, args] { change_one_mask(session, *args, "MaskEqualize", MaskEqualize); });
    add_mask_arguments(command, *args);
  }
}

}  // namespace matte::tool

// palette, palette-at: ApplyPalette and ApplyPaletteEx.
#include <matte/matte.h>

#include <memory>

#include "tools/commands.h"

namespace matte::tool {
namespace {

// Used by both commands; `palette` offers no offset options, so there dx and dy stay 0 and are not
// read.
struct Args {
  std::string palette, image, indices, output;
  int dx = 0, dy = 0;
};

constexpr unsigned kUses = kReadsMasks | kReadsImages | kRunsExports | kMakesBuffers | kWritesFiles;

// Binds the options to the fields of `args` by reference, so the caller must keep that object
// alive until the command has run; both callers do so through the pointer their callback holds.
void add_arguments(Cli& cli, CLI::App* command, const catalogue::Export& exported, Args& args) {
  add_argument(command, exported, "palette", args.palette,
               "text file of up to 256 colours, entry 0 first, each #RRGGBB or R G B; missing "
               "entries are black; any other '#' starts a comment");
  add_argument(command, exported, "image", args.image,
               "RGB image to paint (a grey file becomes RGB)");
  add_argument(command, exported, "indices", args.indices,
               "grey index mask: each byte picks a colour");
  cli.add_output(command, "OUTPUT", args.output, "the painted image (RGB)");
}

}  // namespace

// The two commands differ in how the index mask meets the image: `palette` needs equal sizes,
// `palette_at` places the mask at an offset.
void add_palette_commands(Cli& cli, Session& session) {
  {
    auto args = std::make_shared<Args>();
    CLI::App* command = cli.add_export_command(
        "palette", kUses, std::string(export_of("palette").summary),
        "matte palette --palette samples/heat.txt --channel grey \\\n"
        "    samples/chelsea.png samples/chelsea.png cat-heat.png",
        [&session, args](const catalogue::Export& exported) {
          // The result is RGB even for a grey input, so the channel count is known to be 3 and the
          // path can be checked before any file is read.
          session.files.check_output_path(args->output, 3);
          // Kept in a local for the whole callback, because the export gets only a bare pointer to
          // its entries.
          const auto palette = read_palette_file(args->palette);
          Image image = session.image(args->image);
          Image indices = session.mask(args->indices);
          // Each index byte colours the pixel at the same position, so the sizes have to agree.
          require_same_size(image, args->image, indices, args->indices);
          const Buffer i = make_buffer(std::move(image)), n = make_buffer(std::move(indices));
          // The image is painted in place; the index mask only selects the colours.
          session.run(exported, [&] { return ApplyPalette(i.get(), palette.data(), n.get()); });
          session.write(args->output, i.get());
        });
    add_arguments(cli, command, export_of("palette"), *args);
  }
  {
    auto args = std::make_shared<Args>();
    CLI::App* command = cli.add_export_command(
        "palette_at", kUses, std::string(export_of("palette_at").summary),
        "matte palette-at --palette samples/heat.txt --dx 120 --dy 60 --channel grey \\\n"
        "    samples/coffee.png samples/chelsea.png coffee-heat.png",
        [&session, args](const catalogue::Export& exported) {
          session.files.check_output_path(args->output, 3);
          const auto palette = read_palette_file(args->palette);
          // No size check here, since the mask may be smaller than the image. The example lays the
          // cat's levels over the coffee photograph at (120, 60).
          const Buffer i = make_buffer(session.image(args->image));
          const Buffer n = make_buffer(session.mask(args->indices));
          session.run(exported, [&] {
            return ApplyPaletteEx(i.get(), palette.data(), args->dx, args->dy, n.get());
          });
          session.write(args->output, i.get());
        });
    // Only this command adds the offsets; the remaining arguments are shared with `palette`, which
    // keeps the order IMAGE, INDICES, OUTPUT the same in both.
    add_argument(command, export_of("palette_at"), "dx", args->dx);
    add_argument(command, export_of("palette_at"), "dy", args->dy);
    add_arguments(cli, command, export_of("palette_at"), *args);
  }
}

}  // namespace matte::tool

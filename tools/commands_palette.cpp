// palette, palette-at: ApplyPalette and ApplyPaletteEx.
#include <memory>

#include "matte.h"
#include "tools/commands.h"

namespace matte::tool {
namespace {

struct Args {
  std::string palette, image, indices, output;
  int dx = 0, dy = 0;
};

void add_arguments(CLI::App* command, Args& args) {
  command
      ->add_option("--palette", args.palette,
                   "text file of up to 256 colours, entry 0 first, each #RRGGBB or R G B; "
                   "missing entries are black; any other '#' starts a comment")
      ->required();
  command->add_option("IMAGE", args.image, "RGB image to paint (a grey file becomes RGB)")
      ->required();
  command->add_option("INDICES", args.indices, "grey index mask: each byte picks a colour")
      ->required();
  command->add_option("OUTPUT", args.output, "the painted image (RGB)")->required();
}

}  // namespace

void add_palette_commands(CLI::App& app, Actions& actions, Session& session) {
  {
    auto args = std::make_shared<Args>();
    CLI::App* command = add_command(
        app, actions, "palette", "ApplyPalette",
        "paint every pixel of IMAGE with the palette colour its INDICES byte picks; one size",
        "matte palette --palette heat.txt photo.png levels.png out.png", [&session, args] {
          check_output_path(args->output, 3);
          const auto palette = read_palette_file(args->palette);
          const Image image = session.image(args->image);
          const Image indices = session.mask(args->indices);
          require_same_size(image, args->image, indices, args->indices);
          const Buffer i = make_buffer(image), n = make_buffer(indices);
          session.run("ApplyPalette",
                      [&] { return ApplyPalette(i.get(), palette.data(), n.get()); });
          session.write(args->output, read_buffer(i.get()));
        });
    add_arguments(command, *args);
  }
  {
    auto args = std::make_shared<Args>();
    CLI::App* command = add_command(
        app, actions, "palette-at", "ApplyPaletteEx",
        "as palette, with INDICES placed at (dx, dy) in IMAGE, cell by cell; sizes may differ",
        "matte palette-at --palette heat.txt --dx 40 --dy -10 photo.png levels.png out.png",
        [&session, args] {
          check_output_path(args->output, 3);
          const auto palette = read_palette_file(args->palette);
          const Buffer i = make_buffer(session.image(args->image));
          const Buffer n = make_buffer(session.mask(args->indices));
          session.run("ApplyPaletteEx", [&] {
            return ApplyPaletteEx(i.get(), palette.data(), args->dx, args->dy, n.get());
          });
          session.write(args->output, read_buffer(i.get()));
        });
    command->add_option("--dx", args->dx, "column of INDICES' left edge in IMAGE (default 0)");
    command->add_option("--dy", args->dy, "row of INDICES' top edge in IMAGE (default 0)");
    add_arguments(command, *args);
  }
}

}  // namespace matte::tool

// add, subtract, difference, intersect, erode, dilate: MaskAddEx, MaskSubEx, MaskDiffEx,
// MaskAndEx, MaskErosion and MaskDilation. Source and destination may differ in size.
#include <matte/matte.h>

#include <memory>
#include <string_view>

#include "tools/commands.h"

namespace matte::tool {
namespace {

// One type for all six commands. `flag` stands for whichever switch the export has, and stays
// false for an export that has none.
struct Args {
  std::string source, destination, output;
  int dx = 0, dy = 0;
  bool flag = false;  // --saturate or --bitwise
};

using Call = int (*)(BufferHandle, BufferHandle, int, int, int);

// The subcommand of a tiled export: its options and words from the catalogue's rows (dx, dy,
// the flag if it has one, SOURCE and DESTINATION).
void add_tiled(Cli& cli, const Session& session, std::string_view short_name,
               const std::string& example, Call call) {
  // The callback and the options bound below share this object, which therefore outlives this
  // function.
  auto args = std::make_shared<Args>();
  const catalogue::Export& exported = export_of(short_name);
  CLI::App* command = cli.add_export_command(
      short_name, kReadsMasks | kRunsExports | kMakesBuffers | kWritesFiles,
      std::string(exported.summary), example,
      [&session, args, call](const catalogue::Export& exported) {
        // All inputs and outputs here are masks, so the channel count is 1 without loading
        // anything.
        session.files.check_output_path(args->output, 1);
        // The sizes are deliberately not compared: the source is applied at the offset (dx, dy)
        // and may be smaller or larger than the destination.
        const Buffer s = make_buffer(session.mask(args->source));
        const Buffer d = make_buffer(session.mask(args->destination));
        // `call` changes the destination in place. The `exported` used here is the callback's own
        // parameter, not the reference of the same name outside.
        session.run(exported,
                    [&] { return call(s.get(), d.get(), args->dx, args->dy, args->flag ? 1 : 0); });
        session.write(args->output, d.get());
      });
  add_argument(command, exported, "dx", args->dx);
  add_argument(command, exported, "dy", args->dy);
  // Both switches would be bound to the same field, so an export may have one of them at most.
  // With neither in the catalogue, the user is offered no switch and the export receives 0.
  for (const char* flag : {"saturate", "bitwise"})
    if (exported.argument(flag)) add_argument(command, exported, flag, args->flag);
  add_argument(command, exported, "source", args->source);
  add_argument(command, exported, "destination", args->destination);
  cli.add_output(command, "OUTPUT", args->output, "the new destination");
}

// MaskDiffEx has no flag parameter, while Call requires five; this adapter drops the last one so
// that `difference` can go through add_tiled like the rest.
int diff_ex(BufferHandle source, BufferHandle destination, int dx, int dy, int) {
  return MaskDiffEx(source, destination, dx, dy);
}

}  // namespace

// The short name and the function must belong together: the name selects the options and texts,
// the pointer what actually runs, and nothing compares the two.
void add_tiled_commands(Cli& cli, Session& session) {
  add_tiled(cli, session, "add",
            "matte add --dx 40 --dy -10 --saturate --channel grey --invert \\\n"
            "    samples/horse.png samples/horse.png two-horses.png",
            MaskAddEx);
  add_tiled(cli, session, "subtract",
            "matte subtract --dx 5 --channel grey --invert \\\n"
            "    samples/horse.png samples/horse.png edge.png",
            MaskSubEx);
  add_tiled(cli, session, "difference",
            "matte difference --dx -3 --dy 2 --channel grey --invert \\\n"
            "    samples/horse.png samples/horse.png outline.png",
            diff_ex);
  add_tiled(cli, session, "intersect",
            "matte intersect --dx 4 --channel grey --invert \\\n"
            "    samples/horse.png samples/horse.png overlap.png",
            MaskAndEx);
  // Erosion takes the background as its source, not the shape. The example therefore inverts the
  // black horse into a white destination and uses the photograph itself, white around the horse,
  // as the source.
  add_tiled(cli, session, "erode",
            "matte invert --channel grey samples/horse.png horse.png\n"
            "matte erode --dx 3 --channel grey samples/horse.png horse.png thinner.png",
            MaskErosion);
  // Dilation takes the shape itself as the source, so here both inputs are inverted to make the
  // horse white.
  add_tiled(cli, session, "dilate",
            "matte dilate --dx -3 --channel grey --invert \\\n"
            "    samples/horse.png samples/horse.png wider.png",
            MaskDilation);
}

}  // namespace matte::tool

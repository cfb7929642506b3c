// blur: MaskBlur.
#include <matte/matte.h>

#include <memory>
#include <string>

#include "catalogue/export_catalogue.h"
#include "services/blur_cells.h"
#include "tools/commands.h"

namespace matte::tool {

// Registers the blur subcommand, whose options fill an argument block shared with its action. When
// run, the action turns the mode word into a code and checks the output path before it decodes the
// mask, so a mistyped word costs no decoding. It then settles the cells for the mask's size and
// radius, calls the export and writes the buffer that the export put in the result slot.
void add_blur_commands(Cli& cli, Session& session) {
  struct Args {
    std::string mask, output, mode;
    int radius = 0;
    bool crop = false;
    bool allow_slow = false;
  };
  // The action runs after this function has returned, so its copy of the pointer is what keeps the
  // option targets alive.
  auto args = std::make_shared<Args>();
  const catalogue::Export& blur = export_of("blur");
  CLI::App* command = cli.add_export_command(
      "blur", kReadsMasks | kRunsExports | kMakesBuffers | kWritesFiles, std::string(blur.summary),
      "matte blur --channel grey --invert --radius 8 --mode product --crop \\\n"
      "    samples/horse.png feathered.png",
      [&session, args](const catalogue::Export& exported) {
        const int mode = parse_argument(exported, "mode", args->mode);
        session.files.check_output_path(args->output, 1);
        Image mask = session.mask(args->mask);
        // The enlarged mask's cells: --cell's, or chosen for the radius; bounded unless asked.
        const blur_cells::Decision cells = blur_cells::decide(
            mask.width, mask.height, args->radius, {}, args->allow_slow, "--cell", "--allow-slow");
        // An empty refusal means the cells are accepted. The decision needs the mask's width and
        // height, so it comes before the mask is moved into a buffer.
        if (!cells.refusal.empty()) throw ToolError(kExitUsage, "blur: " + cells.refusal);
        const Buffer source = make_buffer(std::move(mask));
        Buffer result;
        session.run(exported, [&] {
          // This must stay a named local: a temporary would be destroyed at its semicolon, before
          // MaskBlur runs.
          const blur_cells::ThreadCells chosen(cells.cells);
          return MaskBlur(source.get(), args->radius, mode, result.slot(), args->crop ? 1 : 0);
        });
        session.write(args->output, result.get());
      });
  add_argument(command, blur, "radius", args->radius);
  add_argument(command, blur, "mode", args->mode);
  add_argument(command, blur, "crop", args->crop);
  // This flag is not passed to MaskBlur; it only reaches the cell decision.
  command->add_flag("--allow-slow", args->allow_slow,
                    "run even where the cells (--cell) make the blur read more than " +
                        std::to_string(int(blur_cells::kReadBound)) +
                        "x the enlarged mask in its cells' margins");
  add_argument(command, blur, "mask", args->mask);
  cli.add_output(command, "OUTPUT", args->output, "the blurred mask");
}

}  // namespace matte::tool

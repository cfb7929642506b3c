// blur: MaskBlur.
#include <memory>
#include <string>

#include "core/export_catalogue.h"
#include "matte.h"
#include "services/blur_cells.h"
#include "tools/commands.h"

namespace matte::tool {
namespace {

// The mode the blur runs in when --mode is not given: the box means alone.
std::string plain_mode() {
  return catalogue::spelled(catalogue::name_of(catalogue::kBlurModes, MATTE_BLUR_PLAIN), '-');
}

// The modes' names, codes and rules.
std::string mode_help() {
  std::string text;
  for (const catalogue::NamedCode& mode : catalogue::kBlurModes)
    text += catalogue::spelled(mode.name, '-') + " or " + std::to_string(mode.code) + ": " +
            std::string(mode.rule) + "; ";
  return text + "default " + plain_mode();
}

}  // namespace

void add_blur_commands(Cli& cli, Session& session) {
  struct Args {
    std::string mask, output, mode = plain_mode();
    int radius = 4;
    bool crop = false;
    bool allow_slow = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* command = cli.add_export_command(
      "blur", kReadsMasks | kRunsExports | kMakesBuffers | kWritesFiles,
      "box blur with a (2r+1) x (2r+1) box into a mask r pixels larger on every side, or with "
      "--crop the source's size",
      "matte blur --channel grey --invert --radius 8 --mode product --crop \\\n"
      "    samples/horse.png feathered.png",
      [&session, args](const catalogue::Export& exported) {
        const int64_t mode =
            parse_named(args->mode, blur_modes(), "blur mode", INT32_MIN, INT32_MAX);
        session.files.check_output_path(args->output, 1);
        const Image mask = session.mask(args->mask);
        // The enlarged mask's cells: --cell's, or chosen for the radius; bounded unless asked.
        const blur_cells::Decision cells = blur_cells::decide(
            mask.width, mask.height, args->radius, {}, args->allow_slow, "--cell", "--allow-slow");
        if (!cells.refusal.empty()) throw ToolError(kExitUsage, "blur: " + cells.refusal);
        const Buffer source = make_buffer(mask);
        Buffer result;
        session.run(exported, [&] {
          const blur_cells::ThreadCells chosen(cells.cells);
          return MaskBlur(source.get(), args->radius, int(mode), result.slot(), args->crop ? 1 : 0);
        });
        session.write(args->output, read_buffer(result.get()));
      });
  add_number(command, "--radius", args->radius, 0, catalogue::kMaxBlurRadius,
             "r, from 0 to " + std::to_string(catalogue::kMaxBlurRadius) + " (default 4)");
  command->add_option("--mode", args->mode, mode_help())->type_name("MODE");
  command->add_flag("--crop", args->crop, "keep the source's size (the centre of the blur)");
  command->add_flag("--allow-slow", args->allow_slow,
                    "run even where the cells (--cell) make the blur read more than " +
                        std::to_string(int(blur_cells::kReadBound)) +
                        "x the enlarged mask in its cells' margins");
  command->add_option("MASK", args->mask, "mask to blur")->required();
  cli.add_output(command, "OUTPUT", args->output, "the blurred mask");
}

}  // namespace matte::tool

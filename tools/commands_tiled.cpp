// add, subtract, difference, intersect, erode, dilate: MaskAddEx, MaskSubEx, MaskDiffEx,
// MaskAndEx, MaskErosion and MaskDilation. Source and destination may differ in size.
#include <climits>
#include <memory>
#include <string_view>

#include "matte.h"
#include "tools/commands.h"

namespace matte::tool {
namespace {

// Holds what parsing writes for one subcommand until its callback reads it. Each add_tiled call
// makes its own, so an offset given to one subcommand never reaches another.
struct Args {
  std::string source, destination, output;
  int dx = 0, dy = 0;
  bool flag = false;  // --saturate or --bitwise
};

using Call = int (*)(BufferHandle, BufferHandle, int, int, int);

// Registers one subcommand around one export. At run time both masks become buffers, the export
// works on the destination buffer in place, and that same buffer is read back as the result. Only
// the texts, the optional flag and the call differ between the six.
void add_tiled(Cli& cli, const Session& session, std::string_view short_name,
               const std::string& description, const std::string& example,
               const std::string& offset_help, const char* flag, const std::string& flag_help,
               Call call) {
  // Shared, because the options write into it and the callback reads it long after add_tiled has
  // returned. A plain local would be gone by then.
  auto args = std::make_shared<Args>();
  CLI::App* command = cli.add_export_command(
      short_name, kReadsMasks | kRunsExports | kMakesBuffers | kWritesFiles, description, example,
      [&session, args, call](const catalogue::Export& exported) {
        // Checked before the masks are loaded, so a bad output path stops the command before any
        // work is done.
        session.files.check_output_path(args->output, 1);
        const Buffer s = make_buffer(session.mask(args->source));
        const Buffer d = make_buffer(session.mask(args->destination));
        session.run(exported,
                    [&] { return call(s.get(), d.get(), args->dx, args->dy, args->flag ? 1 : 0); });
        // The export returns only a status, so the pixels come from d, which must still be alive
        // here.
        session.write(args->output, read_buffer(d.get()));
      });
  // The limits are the whole range of int, so negative offsets are accepted and the export itself
  // deals with a source that misses the destination.
  add_number(command, "--dx", args->dx, INT_MIN, INT_MAX, offset_help + " (default 0)");
  add_number(command, "--dy", args->dy, INT_MIN, INT_MAX, "the same, down (default 0)");
  // With a null flag no option is made, and args->flag stays false for good.
  if (flag) command->add_flag(flag, args->flag, flag_help);
  // Positionals are filled in the order they are added: SOURCE, DESTINATION, then OUTPUT.
  command->add_option("SOURCE", args->source, "source mask")->required();
  command->add_option("DESTINATION", args->destination, "destination mask")->required();
  cli.add_output(command, "OUTPUT", args->output, "the new destination");
}

// Fits MaskDiffEx, which has no mode argument, to the Call signature. The fifth argument is
// dropped.
int diff_ex(BufferHandle source, BufferHandle destination, int dx, int dy, int) {
  return MaskDiffEx(source, destination, dx, dy);
}

// The two conventions shift in opposite directions. With --dx 3, SOURCE column 0 lands on
// DESTINATION column 3 here, so DESTINATION x meets SOURCE x - 3.
const std::string kPlaced = "SOURCE's left edge lands on this column of DESTINATION";
// With --dx 3, DESTINATION column 0 meets SOURCE column 3, so a positive offset moves SOURCE to
// the left.
const std::string kFacing = "DESTINATION pixel (x, y) faces SOURCE pixel (x + dx, y + dy)";

}  // namespace

// The callbacks keep a reference to session, so it must outlive the parsing of cli.
void add_tiled_commands(Cli& cli, Session& session) {
  add_tiled(cli, session, "add",
            "combine SOURCE placed at (dx, dy) into DESTINATION: the larger of the two where "
            "SOURCE is set, or with --saturate the sum up to 255",
            "matte add --dx 40 --dy -10 --saturate --channel grey --invert \\\n"
            "    samples/horse.png samples/horse.png two-horses.png",
            kPlaced, "--saturate", "add, clamped at 255, instead of taking the maximum", MaskAddEx);
  add_tiled(cli, session, "subtract",
            "SOURCE placed at (dx, dy) into DESTINATION: the smaller of the two where SOURCE is "
            "set, or with --saturate SOURCE - DESTINATION floored at 0 (and 0 where SOURCE is 0)",
            "matte subtract --dx 5 --channel grey --invert \\\n"
            "    samples/horse.png samples/horse.png edge.png",
            kPlaced, "--saturate", "source minus destination instead of the minimum", MaskSubEx);
  add_tiled(cli, session, "difference",
            "|SOURCE - DESTINATION| where SOURCE, placed at (dx, dy), is set",
            "matte difference --dx -3 --dy 2 --channel grey --invert \\\n"
            "    samples/horse.png samples/horse.png outline.png",
            kPlaced, nullptr, "", diff_ex);
  add_tiled(cli, session, "intersect",
            "keep DESTINATION only where the shifted SOURCE is set (0 elsewhere and outside "
            "SOURCE), or with --bitwise AND the bytes",
            "matte intersect --dx 4 --channel grey --invert \\\n"
            "    samples/horse.png samples/horse.png overlap.png",
            kFacing, "--bitwise", "bitwise AND instead of clearing where the source is 0",
            MaskAndEx);
  add_tiled(cli, session, "erode",
            "take the shifted SOURCE away from DESTINATION: clear where it is set, or with "
            "--saturate subtract it (floored at 0)",
            "matte invert --channel grey samples/horse.png horse.png\n"
            "matte erode --dx 3 --channel grey samples/horse.png horse.png thinner.png",
            kFacing, "--saturate", "subtract instead of clearing", MaskErosion);
  add_tiled(cli, session, "dilate",
            "add the shifted SOURCE to DESTINATION: the maximum, or with --saturate the sum up "
            "to 255",
            "matte dilate --dx -3 --channel grey --invert \\\n"
            "    samples/horse.png samples/horse.png wider.png",
            kFacing, "--saturate", "add, clamped at 255, instead of taking the maximum",
            MaskDilation);
}

}  // namespace matte::tool

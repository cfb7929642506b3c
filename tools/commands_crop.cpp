// crop: a rectangle of a mask or an image, through the buffer service's CopyRectToBuffer.
#include <climits>
#include <memory>

#include "tools/commands.h"
#include "tools/tool_error.h"

namespace matte::tool {

// Registers the crop subcommand, which runs no export but copies a rectangle between two buffers.
// The action decides whether the input is read as a mask or an image, moves it into a buffer, has
// the service fill a second one and writes that. The output path is looked at twice, because the
// channel count is known only once the input has been read.
void add_crop_command(Cli& cli, Session& session) {
  struct Args {
    std::string input, output;
    int x = 0, y = 0, width = 0, height = 0;
  };
  auto args = std::make_shared<Args>();
  CLI::App* command = cli.add_command(
      "crop", kReadsMasks | kReadsImages | kMakesBuffers | kWritesFiles,
      "copy the W x H rectangle at (X, Y) of INPUT into a new file, through the buffer "
      "service's CopyRectToBuffer; parts outside INPUT are 0 (black). A grey file stays grey "
      "and an RGB file RGB; with --channel or --invert INPUT is read as a mask",
      "matte crop 56 30 400 328 samples/astronaut.png astronaut-part.png", [&session, args] {
        // This needs only the path, so it can come before the input is decoded.
        session.files.output_format(args->output);
        const MaskRule& rule = session.mask_rule;
        // Either a chosen channel or --invert alone is enough to read the input as a mask.
        Image input = rule.channel != Channel::kAsIs || rule.invert
                          ? session.mask(args->input)
                          : session.image(args->input, true);
        session.files.check_output_path(args->output, input.channels);
        const Buffer whole = make_buffer(std::move(input));
        Buffer part;
        // Success needs both a true return and a handle in the slot; either one missing ends the
        // command before anything is written.
        if (!CopyRectToBuffer(whole.get(), args->x, args->y, args->width, args->height,
                              part.slot()) ||
            !part.get())
          throw ToolError(kExitOperation, "the buffer service cannot copy the rectangle");
        session.note("CopyRectToBuffer copied " + std::to_string(args->width) + " x " +
                     std::to_string(args->height) + " at (" + std::to_string(args->x) + ", " +
                     std::to_string(args->y) + ")");
        session.write(args->output, part.get());
      });
  // Negative positions are accepted: with X = -10 and W = 30, the first 10 columns are 0 and the
  // other 20 come from input columns 0 to 19.
  add_number(command, "X", args->x, INT_MIN, INT_MAX, "left column of the rectangle")->required();
  add_number(command, "Y", args->y, INT_MIN, INT_MAX, "top row of the rectangle")->required();
  // The lower limit of 1 refuses an empty rectangle during parsing.
  add_number(command, "W", args->width, 1, kMaxSide, "its width")->required();
  add_number(command, "H", args->height, 1, kMaxSide, "its height")->required();
  command->add_option("INPUT", args->input, "mask or image to copy from")->required();
  cli.add_output(command, "OUTPUT", args->output, "the rectangle");
}

}  // namespace matte::tool

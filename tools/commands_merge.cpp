// merge, merge2, merge-at: MergeImage, MergeImage2 and MergeImageEx.
#include <matte/matte.h>

#include <memory>

#include "tools/commands.h"
#include "tools/tool_error.h"

namespace matte::tool {
namespace {

// Two images that go into one merge: both stay 8-bit when both files are grey, otherwise both
// are RGB.
std::pair<Image, Image> image_pair(const Session& session, const std::string& a_path,
                                   const std::string& b_path) {
  // Both files are decoded before either is converted, because the choice between grey and RGB
  // depends on the channel counts of the two together.
  Decoded a = session.decode_image(a_path), b = session.decode_image(b_path);
  // One or two channels count as grey here. A file of 2 channels paired with one of 3 gives false,
  // so the grey one is turned into RGB as well and the merge gets two images of the same kind.
  const bool grey = a.channels <= 2 && b.channels <= 2;
  // The braces fix the order of evaluation: `a` is converted before `b`, so when both conversions
  // would fail, the error is the one for the first path.
  return {session.files.to_image(std::move(a), a_path, session.image_rule, grey),
          session.files.to_image(std::move(b), b_path, session.image_rule, grey)};
}

const char* const kImageHelp = "RGB image, or grey when both images are grey";

// One set of flags serves all three commands, since each reads masks and images, runs one export
// on buffers and writes files.
constexpr unsigned kUses = kReadsMasks | kReadsImages | kRunsExports | kMakesBuffers | kWritesFiles;

// Photographs and a feathered horse of one size, as the demo makes them.
const std::string kMergeInputs =
    "matte crop 56 30 400 328 samples/astronaut.png astronaut-part.png\n"
    "matte crop 100 36 400 328 samples/coffee.png coffee-part.png\n"
    "matte blur --channel grey --invert --radius 8 --mode product --crop \\\n"
    "    samples/horse.png feathered.png\n";

}  // namespace

// Each block registers one subcommand and has its own Args type, so the same names can be reused
// from block to block. The callbacks hold `session` by reference, so it must outlive every run of
// the commands in `cli`.
void add_merge_commands(Cli& cli, Session& session) {
  {
    struct Args {
      std::string source, destination, mask, output;
    };
    // The callback keeps a copy of this pointer, and the options below are bound to the fields it
    // points to. Shared ownership keeps those fields alive after this function has returned, when
    // the command line is parsed and the callback runs.
    auto args = std::make_shared<Args>();
    CLI::App* command = cli.add_export_command(
        "merge", kUses, std::string(export_of("merge").summary),
        kMergeInputs + "matte merge astronaut-part.png coffee-part.png feathered.png merged.png",
        [&session, args](const catalogue::Export& exported) {
          // The result is not used; the call stands first so that an error it raises comes before
          // any image is decoded. The fuller check of the output path has to wait, since it needs
          // the channel count that image_pair settles.
          session.files.output_format(args->output);
          auto [source, destination] = image_pair(session, args->source, args->destination);
          Image mask = session.mask(args->mask);
          // Both checks compare with the source, so together they make all three sizes equal.
          require_same_size(source, args->source, destination, args->destination);
          require_same_size(source, args->source, mask, args->mask);
          // This must come before the next statement, which moves `destination` away. The count is
          // that of the converted image: a grey pair gives a grey output, a mixed pair an RGB one.
          session.files.check_output_path(args->output, destination.channels);
          const Buffer s = make_buffer(std::move(source)), d = make_buffer(std::move(destination)),
                       m = make_buffer(std::move(mask));
          // MergeImage works in place: the merged pixels end up in the destination buffer, which
          // is why `d` is what gets written afterwards.
          session.run(exported, [&] { return MergeImage(s.get(), d.get(), m.get()); });
          session.write(args->output, d.get());
        });
    const catalogue::Export& merge = export_of("merge");
    // Positional arguments are filled in the order they are added, so this order is the one in
    // which users type the files. Changing it would break the example above and existing scripts.
    add_argument(command, merge, "source", args->source, kImageHelp);
    add_argument(command, merge, "destination", args->destination, kImageHelp);
    add_argument(command, merge, "mask", args->mask, "grey mask: the weight of the source");
    cli.add_output(command, "OUTPUT", args->output, "the new destination");
  }
  {
    struct Args {
      std::string source, destination, source_mask, destination_mask, output;
    };
    auto args = std::make_shared<Args>();
    CLI::App* command = cli.add_export_command(
        "merge2", kUses, std::string(export_of("merge2").summary),
        kMergeInputs +
            "matte invert --channel grey samples/horse.png horse.png\n"
            "matte merge2 astronaut-part.png coffee-part.png feathered.png horse.png \\\n"
            "    merged2.png",
        [&session, args](const catalogue::Export& exported) {
          session.files.output_format(args->output);
          auto [source, destination] = image_pair(session, args->source, args->destination);
          Image source_mask = session.mask(args->source_mask);
          Image destination_mask = session.mask(args->destination_mask);
          // Three comparisons with the source are enough to make all four sizes equal.
          require_same_size(source, args->source, destination, args->destination);
          require_same_size(source, args->source, source_mask, args->source_mask);
          require_same_size(source, args->source, destination_mask, args->destination_mask);
          session.files.check_output_path(args->output, destination.channels);
          // Moving hands the pixels on without a copy; the four images must not be read after this
          // point.
          const Buffer s = make_buffer(std::move(source)), d = make_buffer(std::move(destination)),
                       sm = make_buffer(std::move(source_mask)),
                       dm = make_buffer(std::move(destination_mask));
          // The images come first and their masks after them, unlike MergeImageEx below. All four
          // are handles of one type, so the compiler would not notice a swapped pair.
          session.run(exported, [&] { return MergeImage2(s.get(), d.get(), sm.get(), dm.get()); });
          session.write(args->output, d.get());
        });
    const catalogue::Export& merge2 = export_of("merge2");
    add_argument(command, merge2, "source", args->source, kImageHelp);
    add_argument(command, merge2, "destination", args->destination, kImageHelp);
    add_argument(command, merge2, "source_mask", args->source_mask,
                 "grey mask: the weight of the source; 0 keeps the destination pixel");
    // The two masks work together: where the source mask is 0 this one does not matter. With a
    // source mask of 200, a 0 here copies the source pixel outright, while a 1 already makes it a
    // blend.
    add_argument(command, merge2, "destination_mask", args->destination_mask,
                 "grey mask: where the source mask is set, 0 copies the source, anything else "
                 "blends");
    cli.add_output(command, "OUTPUT", args->output, "the new destination");
  }
  {
    struct Args {
      std::string source_mask, source, destination_mask, destination, output, mask_output;
      int dx = 0, dy = 0, threshold = 0;
      bool saturate = false;
    };
    auto args = std::make_shared<Args>();
    // Looked up before the command is made, because the summary and all the arguments below come
    // from this one entry. Its name has an underscore, while the command is typed as merge-at.
    const catalogue::Export& merge_at = export_of("merge_at");
    CLI::App* command = cli.add_export_command(
        "merge_at", kUses, std::string(merge_at.summary),
        "matte crop 56 30 400 328 samples/astronaut.png stamp.png\n"
        "matte blur --channel grey --invert --radius 8 --mode product --crop \\\n"
        "    samples/horse.png stamp-mask.png\n"
        "matte threshold --threshold 256 --channel grey samples/coffee.png coverage.png\n"
        "matte merge-at --dx 100 --dy 36 --mask-output coverage-after.png \\\n"
        "    stamp-mask.png stamp.png coverage.png samples/coffee.png stamped.png",
        [&session, args](const catalogue::Export& exported) {
          session.files.output_format(args->output);
          // The accumulated mask is optional, and an empty path means it was not asked for. Its
          // channel count is known to be 1, so this path can be checked before anything is
          // decoded.
          if (!args->mask_output.empty()) session.files.check_output_path(args->mask_output, 1);
          auto [source, destination] = image_pair(session, args->source, args->destination);
          Image source_mask = session.mask(args->source_mask);
          Image destination_mask = session.mask(args->destination_mask);
          // The source must be cut into the same cells as its mask, and the coverage must cover
          // the destination.
          require_same_size(source_mask, args->source_mask, source, args->source);
          // Source and destination are not compared with each other: the source is a stamp placed
          // at (dx, dy) and may be smaller. In the example a 400 x 328 stamp goes into the whole
          // coffee photograph at (100, 36).
          require_same_size(destination, args->destination, destination_mask,
                            args->destination_mask);
          session.files.check_output_path(args->output, destination.channels);
          const Buffer sm = make_buffer(std::move(source_mask)), s = make_buffer(std::move(source)),
                       dm = make_buffer(std::move(destination_mask)),
                       d = make_buffer(std::move(destination));
          // The handles go in mask first, then image, for the source and then for the destination.
          // The call changes two buffers: `d` receives the pixels and `dm` the coverage built up
          // so far.
          session.run(exported, [&] {
            return MergeImageEx(sm.get(), s.get(), dm.get(), d.get(), args->dx, args->dy,
                                args->threshold, args->saturate ? 1 : 0);
          });
          session.write(args->output, d.get());
          // Feeding this file and OUTPUT back in as DESTINATION_MASK and DESTINATION lets a
          // further stamp take account of the earlier ones, as the demo does in memory with three
          // offsets.
          if (!args->mask_output.empty()) session.write(args->mask_output, dm.get());
        });
    add_argument(command, merge_at, "dx", args->dx);
    add_argument(command, merge_at, "dy", args->dy);
    add_argument(command, merge_at, "threshold", args->threshold);
    add_argument(command, merge_at, "saturate", args->saturate);
    // A named option rather than a positional one, so it can be left out without shifting the five
    // files that follow.
    cli.add_output(command, "--mask-output", args->mask_output,
                   "also write the accumulated DESTINATION_MASK here")
        ->type_name("FILE");
    // Here each mask precedes its image, the reverse of merge and merge2, matching the order of
    // MergeImageEx's own parameters.
    add_argument(command, merge_at, "source_mask", args->source_mask,
                 "grey mask: the weight of the source");
    add_argument(command, merge_at, "source", args->source, kImageHelp);
    add_argument(command, merge_at, "destination_mask", args->destination_mask,
                 "grey coverage of the destination so far");
    add_argument(command, merge_at, "destination", args->destination, kImageHelp);
    cli.add_output(command, "OUTPUT", args->output, "the new destination");
  }
}

}  // namespace matte::tool

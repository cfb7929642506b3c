// op: MaskOp.
#include <matte/matte.h>

#include <filesystem>
#include <memory>
#include <string>

#include "catalogue/export_catalogue.h"
#include "tools/commands.h"
#include "tools/tool_error.h"

namespace matte::tool {

// Registers the op subcommand, which combines a source mask with a destination mask of the same
// size. The action resolves the operator first, then checks the output path, reads both masks,
// compares their sizes and runs the export on two buffers. The result replaces the destination's
// pixels, so that buffer is the one written.
void add_mask_op_commands(Cli& cli, Session& session) {
  struct Args {
    std::string op, source, destination, output;
  };
  auto args = std::make_shared<Args>();
  const catalogue::Export& op = export_of("op");
  CLI::App* command = cli.add_export_command(
      "op", kReadsMasks | kRunsExports | kMakesBuffers | kWritesFiles, std::string(op.summary),
      "matte op multiply --channel grey samples/chelsea.png samples/chelsea.png \\\n"
      "    cat-darker.png",
      [&session, args](const catalogue::Export& exported) {
        int code = 0;
        // The operator is resolved here, where the other three words are also at hand to tell a
        // wrong order from a misspelling.
        try {
          code = parse_argument(exported, "op", args->op);
        } catch (const ToolError&) {
          // A file where the operator belongs, or an operator among the files: the words are in
          // the wrong order, which says more than "unknown operator".
          bool misplaced = args->op.find('/') != std::string::npos || args->op == "-" ||
                           std::filesystem::exists(args->op);
          // For "matte op a/x.png multiply b.png out.png" the slash already marks the order as
          // wrong, and "multiply" in the source's place would too.
          for (const std::string* word : {&args->source, &args->destination, &args->output})
            misplaced |= catalogue::code_of(catalogue::kMaskOperators, *word).has_value();
          // A plain misspelling among proper file names keeps the original error, which lists the
          // valid names and codes.
          if (!misplaced) throw;
          throw ToolError(kExitUsage, "unknown operator \"" + args->op +
                                          "\": the operator comes first (usage: matte op "
                                          "OPERATOR SOURCE DESTINATION OUTPUT)");
        }
        session.files.check_output_path(args->output, 1);
        Image source = session.mask(args->source);
        Image destination = session.mask(args->destination);
        // The sizes must be compared before the moves below give the images away to their buffers.
        require_same_size(source, args->source, destination, args->destination);
        const Buffer s = make_buffer(std::move(source)), d = make_buffer(std::move(destination));
        session.run(exported, [&] { return MaskOp(s.get(), d.get(), unsigned(code)); });
        session.write(args->output, d.get());
      });
  add_argument(command, op, "op", args->op,
               "the operator, d being the destination's byte and s the source's");
  // Source comes before destination on the command line, and swapping these two registrations
  // would silently change which mask is modified.
  add_argument(command, op, "source", args->source);
  add_argument(command, op, "destination", args->destination);
  cli.add_output(command, "OUTPUT", args->output, "the new destination");
}

}  // namespace matte::tool

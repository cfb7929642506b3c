// op: MaskOp.
#include <cstdint>
#include <memory>

#include "matte.h"
#include "tools/commands.h"
#include "tools/tool_error.h"

namespace matte::tool {

void add_mask_op_commands(Cli& cli, Session& session) {
  struct Args {
    std::string op, source, destination, output;
  };
  auto args = std::make_shared<Args>();
  CLI::App* command = cli.add_command(
      "op", "MaskOp", kReadsMasks | kRunsExports | kMakesBuffers | kWritesFiles,
      "combine SOURCE into DESTINATION pixel by pixel with OPERATOR and write the new "
      "destination; two grey masks of one size",
      "matte op multiply --channel grey samples/chelsea.png samples/chelsea.png \\\n"
      "    cat-darker.png",
      [&session, args] {
        int64_t op = 0;
        try {
          op = parse_named(args->op, mask_operators(), "operator", 0, MATTE_OP_COUNT - 1);
        } catch (const ToolError&) {
          // A file where the operator belongs, or an operator among the files: the words are in
          // the wrong order, which says more than "unknown operator".
          bool misplaced = args->op.find_first_of("./") != std::string::npos || args->op == "-";
          for (const std::string* word : {&args->source, &args->destination, &args->output})
            for (const auto& [name, code] : mask_operators())
              misplaced |= *word == name;
          if (!misplaced) throw;
          throw ToolError(kExitUsage, "unknown operator \"" + args->op +
                                          "\": the operator comes first (usage: matte op "
                                          "OPERATOR SOURCE DESTINATION OUTPUT)");
        }
        session.files.check_output_path(args->output, 1);
        const Image source = session.mask(args->source);
        const Image destination = session.mask(args->destination);
        require_same_size(source, args->source, destination, args->destination);
        const Buffer s = make_buffer(source), d = make_buffer(destination);
        session.run("MaskOp", [&] { return MaskOp(s.get(), d.get(), unsigned(op)); });
        session.write(args->output, read_buffer(d.get()));
      });
  command
      ->add_option("OPERATOR", args->op,
                   "add, subtract (source - destination), difference, multiply, "
                   "multiply-inverse (destination x (255 - source)), max, min, and, or "
                   "(bitwise), clear-uncovered (0 where the source is 0), clear-covered (0 where "
                   "it is 255), or the code 0-10")
      ->required();
  command->add_option("SOURCE", args->source, "source mask")->required();
  command->add_option("DESTINATION", args->destination, "destination mask")->required();
  cli.add_output(command, "OUTPUT", args->output, "the new destination");
}

}  // namespace matte::tool

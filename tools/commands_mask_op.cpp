// op: MaskOp.
#include <cstdint>
#include <memory>
#include <string>

#include "core/export_catalogue.h"
#include "matte.h"
#include "tools/commands.h"
#include "tools/tool_error.h"

namespace matte::tool {
namespace {

// The operators' names and rules, in code order, then the codes they stand for.
std::string operator_help() {
  std::string text = "d being the destination's byte and s the source's: ";
  for (const catalogue::NamedCode& op : catalogue::kMaskOperators)
    text += catalogue::spelled(op.name, '-') + " = " + std::string(op.rule) + "; ";
  // Codes start at 0, so the last one is one below the count; the action passes the same bounds to
  // parse_named.
  return text + "or the code 0-" + std::to_string(MATTE_OP_COUNT - 1);
}

}  // namespace

void add_mask_op_commands(Cli& cli, Session& session) {
  struct Args {
    // The operator stays text until the action runs, when all four words are known and a wrong
    // order can be told from a misspelling.
    std::string op, source, destination, output;
  };
  auto args = std::make_shared<Args>();
  CLI::App* command = cli.add_export_command(
      "op", kReadsMasks | kRunsExports | kMakesBuffers | kWritesFiles,
      "combine SOURCE into DESTINATION pixel by pixel with OPERATOR and write the new "
      "destination; two grey masks of one size",
      "matte op multiply --channel grey samples/chelsea.png samples/chelsea.png \\\n"
      "    cat-darker.png",
      [&session, args](const catalogue::Export& exported) {
        int64_t op = 0;
        try {
          op = parse_named(args->op, mask_operators(), "operator", 0, MATTE_OP_COUNT - 1);
        } catch (const ToolError&) {
          // A file where the operator belongs, or an operator among the files: the words are in
          // the wrong order, which says more than "unknown operator".
          bool misplaced = args->op.find_first_of("./") != std::string::npos || args->op == "-";
          // This catches what the test on the first word misses: in "matte op mask multiply ..."
          // the word "mask" has no dot or slash, but SOURCE equals an operator's name. Only whole
          // names match; a numeric code among the files is not looked for.
          for (const std::string* word : {&args->source, &args->destination, &args->output})
            for (const auto& [name, code] : mask_operators())
              misplaced |= *word == name;
          // A plain misspelling such as "multiplyy" followed by ordinary file names keeps the
          // message parse_named gave it.
          if (!misplaced) throw;
          throw ToolError(kExitUsage, "unknown operator \"" + args->op +
                                          "\": the operator comes first (usage: matte op "
                                          "OPERATOR SOURCE DESTINATION OUTPUT)");
        }
        session.files.check_output_path(args->output, 1);
        const Image source = session.mask(args->source);
        const Image destination = session.mask(args->destination);
        // Sizes are compared while the images and their paths are at hand, before any buffer is
        // made, so the error can name the files.
        require_same_size(source, args->source, destination, args->destination);
        const Buffer s = make_buffer(source), d = make_buffer(destination);
        // MaskOp works in place on d, which is why the result is read back from there. The cast
        // cannot wrap, because parse_named limited op to 0 through MATTE_OP_COUNT - 1.
        session.run(exported, [&] { return MaskOp(s.get(), d.get(), unsigned(op)); });
        session.write(args->output, read_buffer(d.get()));
      });
  command->add_option("OPERATOR", args->op, operator_help())->required();
  command->add_option("SOURCE", args->source, "source mask")->required();
  command->add_option("DESTINATION", args->destination, "destination mask")->required();
  cli.add_output(command, "OUTPUT", args->output, "the new destination");
}

}  // namespace matte::tool

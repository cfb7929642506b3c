// MaskOp in the reliability table.
#include <matte/matte.h>
#include "tests/reliability/export_cases.h"

namespace matte::testing {
namespace {

std::vector<ExportCase> mask_op_cases() {
  std::vector<ExportCase> cases;
  for (const Shape& shape : mask_shapes()) {
    // The closure copies the shape, so it stays usable after the loop variable it came from is
    // gone.
    cases.push_back(
        {"MaskOp_" + shape.name, {}, [shape] {
           const BufferHandle source = make_random(shape, 1);
           const BufferHandle destination = make_random(shape, 2);
           // The inner closure copies two handles made beforehand, so running it makes the MaskOp
           // call alone.
           return bind_call([=] { return MaskOp(source, destination, 3); }, {source, destination});
         }});
  }
  return cases;
}

const RegisterCases registered(mask_op_cases());

const RegisterSharedCalls shared({
    {"MaskOp", FUNCTION_MASK_OP, DETAIL_LOCK_FAILURE, false,
     [](const SharedBuffers& b, std::mt19937& random) {
       const unsigned op = unsigned(random() % (MATTE_OP_COUNT + 1));  // and one code past them
       // Source and destination are drawn independently, so about one call in three combines a
       // mask with itself.
       return MaskOp(b.masks[random() % 3], b.masks[random() % 3], op);
     }},
});

}  // namespace
}  // namespace matte::testing

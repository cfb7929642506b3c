// The point operations and histogram equalisation in the reliability table.
#include <array>

#include <matte/matte.h>
#include "tests/reliability/export_cases.h"

namespace matte::testing {
namespace {

std::vector<ExportCase> point_cases() {
  std::vector<ExportCase> cases;
  for (const Shape& shape : mask_shapes()) {
    // Wraps an export that works on one mask in place. Seed 3 is fixed, so the four exports start
    // from the same bytes for a given shape.
    auto one_mask = [&](std::string name, std::function<int(BufferHandle)> call) {
      // The inner lambda runs long after this loop has ended, so it copies the shape and the call;
      // a reference to either would dangle.
      cases.push_back({name + "_" + shape.name, {}, [shape, call] {
                         const BufferHandle mask = make_random(shape, 3);
                         return bind_call([=] { return call(mask); }, {mask});
                       }});
    };
    one_mask("MaskInvert", MaskInvert);
    one_mask("MaskThresh", [](BufferHandle mask) { return MaskThresh(mask, 128); });
    one_mask("MaskMap", [](BufferHandle mask) { return MaskMap(mask, reversing_table().data()); });
    one_mask("MaskEqualize", MaskEqualize);
    // Different seeds give the two masks different contents, and listing both lets the sweep check
    // that a failed call leaves the source alone too.
    cases.push_back({"MaskFill_" + shape.name, {}, [shape] {
                       const BufferHandle source = make_random(shape, 4);
                       const BufferHandle destination = make_random(shape, 5);
                       return bind_call([=] { return MaskFill(source, destination, 200); },
                                        {source, destination});
                     }});
  }
  return cases;
}

const RegisterCases registered(point_cases());

BufferHandle any_mask(const SharedBuffers& b, std::mt19937& random) {
  return b.masks[random() % 3];
}

const RegisterSharedCalls shared({
    {"MaskInvert", FUNCTION_MASK_INVERT, DETAIL_LOCK_FAILURE, false,
     [](const SharedBuffers& b, std::mt19937& random) { return MaskInvert(any_mask(b, random)); }},
    {"MaskThresh", FUNCTION_MASK_THRESH, DETAIL_LOCK_FAILURE, false,
     [](const SharedBuffers& b, std::mt19937& random) {
       // The level runs from -20 to 279, so values outside a byte's range are exercised. The cast
       // comes before the subtraction because the remainder is unsigned: 5 must become -15, not
       // wrap to a huge number.
       return MaskThresh(any_mask(b, random), int(random() % 300) - 20);
     }},
    {"MaskMap", FUNCTION_MASK_MAP, DETAIL_LOCK_FAILURE_0, false,
     [](const SharedBuffers& b, std::mt19937& random) {
       return MaskMap(any_mask(b, random), reversing_table().data());
     }},
    {"MaskFill", FUNCTION_MASK_FILL, DETAIL_LOCK_FAILURE, false,
     [](const SharedBuffers& b, std::mt19937& random) {
       // The two draws are independent, so source and destination may be the same mask. Fill
       // values reach 511, past a byte.
       return MaskFill(any_mask(b, random), any_mask(b, random), int(random() % 512));
     }},
    {"MaskEqualize", FUNCTION_MASK_EQUALIZE, DETAIL_LOCK_FAILURE, false,
     [](const SharedBuffers& b, std::mt19937& random) {
       return MaskEqualize(any_mask(b, random));
     }},
});

}  // namespace
}  // namespace matte::testing

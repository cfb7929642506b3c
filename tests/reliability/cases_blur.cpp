// MaskBlur in the reliability table, in each of its result forms, with a slot that holds a buffer
// on entry (which every outcome destroys).
#include <matte/matte.h>
#include "tests/reliability/export_cases.h"

namespace matte::testing {
namespace {

// What the result slot holds on entry.
enum class Entry { kBuffer, kEmpty, kSource };

struct BlurForm {
  std::string name;
  int mode;
  int crop;
  int radius;
  Entry entry;
  // What the exports inside the blur report when their own failure points fail.
  std::vector<Report> nested;
};

std::vector<BlurForm> blur_forms() {
  const std::vector<Report> add_ex = {{FUNCTION_MASK_ADD_EX, DETAIL_LOCK_FAILURE},
                                      {FUNCTION_MASK_ADD_EX, DETAIL_MEMORY_FAILURE}};
  const std::vector<Report> mask_op = {{FUNCTION_MASK_OP, DETAIL_LOCK_FAILURE}};
  return {{"maximum", 1, 0, 2, Entry::kBuffer, add_ex},
          {"maximum_cropped", 1, 1, 1, Entry::kBuffer, add_ex},
          {"product_cropped", 0, 1, 2, Entry::kBuffer, mask_op},
          {"plain", 0, 0, 0, Entry::kBuffer, {}},
          {"plain_cropped", 5, 1, 3, Entry::kBuffer, {}},
          {"empty_slot", 1, 1, 2, Entry::kEmpty, add_ex},
          // MaskBlur(h, r, mode, &h, crop) replaces h by its blur, or destroys it on failure.
          {"source_in_slot", 0, 1, 1, Entry::kSource, mask_op}};
}

std::vector<ExportCase> blur_cases() {
  std::vector<ExportCase> cases;
  for (const BlurForm& form : blur_forms()) {
    for (const Shape& shape : mask_shapes()) {
      cases.push_back({"MaskBlur_" + form.name + "_" + shape.name, form.nested, [shape, form] {
                         const BufferHandle source = make_random(shape, 12);
                         PreparedCall call;
                         call.slot_entry = form.entry == Entry::kBuffer   ? make_buffer(3, 2)
                                           : form.entry == Entry::kSource ? source
                                                                          : 0;
                         call.slot = std::make_shared<BufferHandle>(call.slot_entry);
                         // A source in the slot is gone after the call, whatever its outcome.
                         if (form.entry != Entry::kSource) call.buffers = {source};
                         call.run = [source, form, slot = call.slot] {
                           return MaskBlur(source, form.radius, form.mode, slot.get(), form.crop);
                         };
                         return call;
                       }});
    }
  }
  return cases;
}

const RegisterCases registered(blur_cases());

const RegisterSharedCalls shared({
    {"MaskBlur", FUNCTION_MASK_BLUR, DETAIL_LOCK_FAILURE, true,
     [](const SharedBuffers& b, std::mt19937& random) {
       BufferHandle slot = 0;
       const int result = MaskBlur(b.masks[random() % 3], int(random() % 4), int(random() % 3),
                                   &slot, int(random() % 2));
       if (result == 1) DestroyBuffer(slot);
       return result;
     }},
});

}  // namespace
}  // namespace matte::testing

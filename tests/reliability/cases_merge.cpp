// The image merges in the reliability table, in the one-byte and three-byte forms.
#include <matte/matte.h>
#include "tests/reliability/export_cases.h"

namespace matte::testing {
namespace {

const Shape kDestination{"destination", 30, 20, {8, 8}};

// Each shape yields three cases per pixel size, six in all; the size in the name keeps the two
// sets apart.
std::vector<ExportCase> merge_cases() {
  std::vector<ExportCase> cases;
  for (const int bits : {8, 24}) {
    const std::string form = bits == 8 ? "_8bit_" : "_24bit_";
    for (const Shape& shape : mask_shapes()) {
      // Only the images take `bits`. The mask is made without it, since one mask byte weighs all
      // the bytes of a pixel.
      cases.push_back({"MergeImage" + form + shape.name, {}, [shape, bits] {
                         const BufferHandle source = make_random(shape, 13, bits);
                         const BufferHandle destination = make_random(shape, 14, bits);
                         const BufferHandle mask = make_random(shape, 15);
                         return bind_call([=] { return MergeImage(source, destination, mask); },
                                          {source, destination, mask});
                       }});
      // All four buffers share one shape, because the merge pairs their pixels position by
      // position, without an offset.
      cases.push_back(
          {"MergeImage2" + form + shape.name, {}, [shape, bits] {
             const BufferHandle source = make_random(shape, 16, bits);
             const BufferHandle destination = make_random(shape, 17, bits);
             const BufferHandle source_mask = make_random(shape, 18);
             const BufferHandle destination_mask = make_random(shape, 19);
             return bind_call(
                 [=] { return MergeImage2(source, destination, source_mask, destination_mask); },
                 {source, destination, source_mask, destination_mask});
           }});
      // The destination and its mask have a size of their own here, so the source may overhang it
      // or cover only part of it.
      cases.push_back({"MergeImageEx" + form + shape.name, {}, [shape, bits] {
                         const BufferHandle source_mask = make_random(shape, 20);
                         const BufferHandle source = make_random(shape, 21, bits);
                         const BufferHandle destination_mask = make_random(kDestination, 22);
                         const BufferHandle destination = make_random(kDestination, 23, bits);
                         return bind_call(
                             [=] {
                               // Source pixel (u, v) lands at (u - 3, v + 5): columns 0 to 2 fall
                               // off the left edge, and on the 20-row destination rows from 15
                               // down fall off the bottom. By the reference model, a coverage so
                               // far of 100 is still copied over and 101 is blended; the last
                               // argument selects the saturating sum.
                               return MergeImageEx(source_mask, source, destination_mask,
                                                   destination, -3, 5, 100, 1);
                             },
                             {source_mask, source, destination_mask, destination});
                       }});
    }
  }
  return cases;
}

const RegisterCases registered(merge_cases());

const RegisterSharedCalls shared({
    {"MergeImage", FUNCTION_MERGE_IMAGE, DETAIL_LOCK_FAILURE_0, false,
     [](const SharedBuffers& b, std::mt19937& random) {
       // Two images to draw from make source and destination the same buffer in about half of the
       // calls.
       return MergeImage(b.images[random() % 2], b.images[random() % 2], b.masks[random() % 3]);
     }},
    {"MergeImage2", FUNCTION_MERGE_IMAGE_2, DETAIL_LOCK_FAILURE_0, false,
     [](const SharedBuffers& b, std::mt19937& random) {
       // When both masks are the same buffer, no covered pixel has a destination mask byte of 0,
       // so the reference model blends throughout and copies nothing.
       return MergeImage2(b.images[random() % 2], b.images[random() % 2], b.masks[random() % 3],
                          b.masks[random() % 3]);
     }},
    // The tiled merge takes no whole-buffer lock, so keeping other writers off its destination is
    // the caller's: it reads the shared mask and image and writes buffers of its own. A cell it
    // cannot lock while another call holds the buffer fails it with a lock report.
    {"MergeImageEx", FUNCTION_MERGE_IMAGE_EX, DETAIL_LOCK_FAILURE, false,
     [](const SharedBuffers& b, std::mt19937& random) {
       const int w = SharedBuffers::kWidth, h = SharedBuffers::kHeight;
       BufferHandle destination = 0, destination_mask = 0;
       CreateBuffer(&destination, 24, w, h, 0, 0);
       CreateBuffer(&destination_mask, 8, w, h, 0, 0);
       const int result = MergeImageEx(b.masks[random() % 3], b.images[random() % 2],
                                       destination_mask, destination, 0, 0, 100, int(random() % 2));
       // The merge's result is kept in `result` first, so both buffers are released on success and
       // failure alike and the caller still sees the merge's own outcome.
       DestroyBuffer(destination);
       DestroyBuffer(destination_mask);
       return result;
     }},
});

}  // namespace
}  // namespace matte::testing

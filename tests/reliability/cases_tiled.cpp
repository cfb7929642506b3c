// The tiled combinations in the reliability table: each source shape placed across the edge of a
// destination cut into other cells.
#include <matte/matte.h>
#include "tests/reliability/export_cases.h"

namespace matte::testing {
namespace {

// With 8x8 cells this gives four columns and three rows, the last column 6 pixels wide and the
// last row 4 high, so cell edges rarely line up with those of the 4x3 sources.
const Shape kDestination{"destination", 30, 20, {8, 8}};

// Gives the exports one signature; an export's extra last argument is fixed inside its lambda.
struct TiledExport {
  std::string name;
  int function;
  std::function<int(BufferHandle, BufferHandle, int, int)> call;
};

std::vector<TiledExport> tiled_exports() {
  return {
      {"MaskAddEx", FUNCTION_MASK_ADD_EX,
       [](BufferHandle s, BufferHandle d, int dx, int dy) { return MaskAddEx(s, d, dx, dy, 1); }},
      {"MaskSubEx", FUNCTION_MASK_SUB_EX,
       [](BufferHandle s, BufferHandle d, int dx, int dy) { return MaskSubEx(s, d, dx, dy, 1); }},
      {"MaskDiffEx", FUNCTION_MASK_DIFF_EX,
       [](BufferHandle s, BufferHandle d, int dx, int dy) { return MaskDiffEx(s, d, dx, dy); }},
      {"MaskAndEx", FUNCTION_MASK_AND_EX,
       [](BufferHandle s, BufferHandle d, int dx, int dy) { return MaskAndEx(s, d, dx, dy, 1); }},
      {"MaskErosion", FUNCTION_MASK_EROSION,
       [](BufferHandle s, BufferHandle d, int dx, int dy) { return MaskErosion(s, d, dx, dy, 1); }},
      {"MaskDilation", FUNCTION_MASK_DILATION,
       [](BufferHandle s, BufferHandle d, int dx, int dy) {
         return MaskDilation(s, d, dx, dy, 0);
       }},
  };
}

std::vector<ExportCase> tiled_cases() {
  std::vector<ExportCase> cases;
  for (const TiledExport& e : tiled_exports()) {
    for (const Shape& shape : mask_shapes()) {
      // The table is a temporary that dies with the outer loop, so the call is copied into the
      // case.
      cases.push_back({e.name + "_" + shape.name, {}, [shape, call = e.call] {
                         const BufferHandle source = make_random(shape, 6);
                         const BufferHandle destination = make_random(kDestination, 7);
                         // Taking the offset as the source's place in the destination, the 37x23
                         // source covers columns -3 to 33 and rows 5 to 27, overhanging the left,
                         // right and bottom edges, while the 1x1 source misses the destination
                         // entirely.
                         return bind_call([=] { return call(source, destination, -3, 5); },
                                          {source, destination});
                       }});
    }
  }
  return cases;
}

const RegisterCases registered(tiled_cases());

std::vector<SharedCall> tiled_shared_calls() {
  std::vector<SharedCall> calls;
  for (const TiledExport& e : tiled_exports()) {
    calls.push_back({e.name, e.function, DETAIL_LOCK_FAILURE, false,
                     [call = e.call](const SharedBuffers& b, std::mt19937& random) {
                       // Distinct buffers: one buffer as both is refused without a report.
                       const int first = int(random() % 3);
                       // Adds 1 or 2 modulo 3, which can never lead back to the first index: from
                       // 2, the results are 0 or 1.
                       const int second = (first + 1 + int(random() % 2)) % 3;
                       // Zero offsets on equal sizes make every pixel meet its counterpart, so a
                       // mask holding one value still holds one value afterwards.
                       return call(b.masks[first], b.masks[second], 0, 0);
                     }});
  }
  return calls;
}

const RegisterSharedCalls shared(tiled_shared_calls());

}  // namespace
}  // namespace matte::testing

/*
 * Collects the tables that the cases files hand over from their static objects before main, and
 * builds the input buffers they share. Both tables are function-local statics, so they exist
 * whichever file registers first.
 */
#include "tests/reliability/export_cases.h"

#include <stdexcept>

#include "catalogue/export_catalogue.h"

namespace matte::testing {

std::vector<ExportCase>& export_cases() {
  static std::vector<ExportCase> cases;
  return cases;
}

RegisterCases::RegisterCases(std::vector<ExportCase> cases) {
  for (ExportCase& c : cases) {
    // Only the text before the first underscore is looked up, so "MaskFill_37x23_cells_4x3" finds
    // MaskFill. An unknown name throws during start-up, which ends the program before a test runs.
    const catalogue::Export* exported = catalogue::find_export(c.name.substr(0, c.name.find('_')));
    if (!exported) throw std::logic_error("no export in the catalogue begins the case " + c.name);
    c.function = exported->function;
    c.lock_detail = exported->lock_detail;
    c.memory_detail = exported->memory_detail;
    c.buffer_detail = exported->buffer_detail;
  }
  auto& all = export_cases();
  all.insert(all.end(), cases.begin(), cases.end());
}

std::vector<SharedCall>& shared_calls() {
  static std::vector<SharedCall> calls;
  return calls;
}

RegisterSharedCalls::RegisterSharedCalls(std::vector<SharedCall> calls) {
  auto& all = shared_calls();
  all.insert(all.end(), calls.begin(), calls.end());
}

std::vector<Shape> mask_shapes() {
  return {{"1x1", 1, 1, {1, 1}},
          {"37x23_cells_4x3", 37, 23, {4, 3}},
          {"empty", 0, 0, {4, 3}},
          {"64x5_one_cell", 64, 5, {64, 8}}};
}

// The same shape, seed and depth must give the same bytes, since the sweep prepares each case
// again for every failure point.
BufferHandle make_random(const Shape& shape, uint32_t seed, int bits_per_pixel) {
  const std::size_t bytes =
      std::size_t(shape.width) * std::size_t(shape.height) * std::size_t(bits_per_pixel / 8);
  return make_buffer(shape.width, shape.height, random_bytes(bytes, seed), bits_per_pixel,
                     shape.tiling);
}

}  // namespace matte::testing

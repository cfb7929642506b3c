// Every export of masks, numbers and tables in the reliability table by its catalogue rows alone:
// its generic call (catalogue/export_calls.h) over masks of each shape, with its defaults, so an
// export the other cases files do not know is swept too.
#include <array>
#include <cstdint>
#include <vector>

#include "catalogue/export_calls.h"
#include "tests/reliability/export_cases.h"

namespace matte::testing {
namespace {

std::vector<ExportCase> catalogue_cases() {
  std::vector<ExportCase> cases;
  for (const catalogue::Export& exported : catalogue::kExports) {
    if (!catalogue::has_generic_form(exported)) continue;
    for (const Shape& shape : mask_shapes()) {
      cases.push_back({std::string(exported.name) + "_catalogue_" + shape.name, {}, [&, shape] {
                         std::vector<intptr_t> values;
                         std::vector<BufferHandle> buffers;
                         uint32_t seed = 30;
                         for (const catalogue::Argument& argument : exported.arguments()) {
                           if (argument.is_buffer()) {
                             buffers.push_back(make_random(shape, seed++));
                             values.push_back(buffers.back());
                           } else if (argument.role == catalogue::Role::kTABLE) {
                             values.push_back(reinterpret_cast<intptr_t>(reversing_table().data()));
                           } else {
                             values.push_back(intptr_t(argument.has_default() ? argument.fallback
                                                                              : argument.high));
                           }
                         }
                         const std::string_view name = exported.name;
                         return bind_call([=] { return catalogue::call_export(name, values); },
                                          buffers);
                       }});
    }
  }
  return cases;
}

const RegisterCases registered(catalogue_cases());

}  // namespace
}  // namespace matte::testing

// The module's functions over the 18 exports, and the catalogue's names as its constants.
#pragma once

#include <pybind11/pybind11.h>

namespace matte::python {

void define_exports(pybind11::module_& module);

}  // namespace matte::python

// matte.read and matte.write, and matte.LossyWriteWarning, added to the module by its init.
#pragma once

#include <pybind11/pybind11.h>

namespace matte::python {

void add_file_functions(pybind11::module_& module);

}  // namespace matte::python

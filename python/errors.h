// The module's exceptions, and a call's error service reports read as the exception to raise.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "catalogue/export_catalogue.h"
#include "services/memory/memory_services.h"

namespace matte::python {

namespace py = pybind11;

// matte.Error, matte.LockError and matte.OutOfMemoryError (also a MemoryError), made once when
// the module is imported and added to it.
void define_exceptions(py::module_& module, const char* error_doc, const char* lock_error_doc,
                       const char* memory_error_doc);

// An export as the module calls it: its catalogue entry.
using Export = catalogue::Export;
// The catalogue entry of the export with that symbol name (a name the catalogue must have).
const Export& export_named(std::string_view name);

// The caller named a value the function cannot take.
[[noreturn]] void type_error(const std::string& message);
[[noreturn]] void value_error(const std::string& message);
[[noreturn]] void overflow_error(const std::string& message);

// The calling thread's reports of the export it just ran, taken out of the error service.
std::vector<MemErrorReport> take_reports();

// Raises the failure of one call of `called` (its result and reports); returns when it succeeded.
void raise_if_failed(const Export& called, int result, std::vector<MemErrorReport> reports);

// Raises matte.LockError for a lock the module itself could not take or a buffer it could not
// lend, with no report; `held`: because another call holds it (the message says how to avoid it).
[[noreturn]] void raise_lock(const Export& called, const std::string& why, bool held = false);

}  // namespace matte::python

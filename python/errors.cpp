/*
 * Creates the module's exception classes and turns failures into Python exceptions.
 * define_exceptions must run before a library error can be raised, since it fills the three type
 * pointers. After an export, take_reports collects the calling thread's reports and
 * raise_if_failed either returns or picks a class from the first of them; raise_lock serves
 * failures the module finds itself. Both build a Failure and end in raise, which works on Python
 * objects and needs the GIL, whereas run calls take_reports without it.
 */
#include "python/errors.h"

#include <algorithm>
#include <utility>

namespace matte::python {

namespace {

// Null until define_exceptions runs; each then holds a reference of its own, so the class stays
// alive even if the module's attribute is deleted.
PyObject* g_error = nullptr;         // matte.Error
PyObject* g_lock_error = nullptr;    // matte.LockError
PyObject* g_memory_error = nullptr;  // matte.OutOfMemoryError, also a MemoryError

struct Failure {
  PyObject* type;
  std::string message;
  std::string export_name;
  std::string reporter;  // the export that made the report (MaskBlur's calls report their own)
  // An empty value reaches Python as None, which keeps it apart from a reported 0.
  std::optional<int> function;
  std::optional<int> detail;
  std::vector<MemErrorReport> reports;
};

[[noreturn]] void raise(const Failure& failure) {
  py::object type = py::reinterpret_borrow<py::object>(failure.type);
  py::object error = type(failure.message);
  error.attr("export") = failure.export_name;
  error.attr("reporter") = failure.reporter.empty() ? failure.export_name : failure.reporter;
  error.attr("function") = failure.function ? py::object(py::int_(*failure.function)) : py::none();
  error.attr("detail") = failure.detail ? py::object(py::int_(*failure.detail)) : py::none();
  py::list reports;
  for (const auto& report : failure.reports)
    reports.append(py::make_tuple(report.function, report.detail));
  error.attr("reports") = reports;
  // Setting the finished object, not just a message, is what keeps the attributes added above;
  // error_already_set then picks it up as the current error.
  PyErr_SetObject(failure.type, error.ptr());
  throw py::error_already_set();
}

// What a refused lock means from Python: two calls at once on one array, each locking the buffer
// lent over it, one of them writing.
constexpr const char* kLockHint =
    "; the buffer is held by another call (one on another thread writing this array, or "
    "reading the one this call writes): give each thread its own out= array, or let the other "
    "call return first";

py::object new_exception(const char* name, const char* doc, PyObject* base) {
  return py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(name, doc, base, nullptr));
}

}  // namespace

void define_exceptions(py::module_& module, const char* error_doc, const char* lock_error_doc,
                       const char* memory_error_doc) {
  // Made first because both other classes derive from it.
  py::object error = new_exception("matte.Error", error_doc, PyExc_RuntimeError);
  py::object lock_error = new_exception("matte.LockError", lock_error_doc, error.ptr());
  py::tuple memory_bases =
      py::make_tuple(error, py::reinterpret_borrow<py::object>(PyExc_MemoryError));
  py::object memory_error =
      new_exception("matte.OutOfMemoryError", memory_error_doc, memory_bases.ptr());
  g_error = error.inc_ref().ptr();
  g_lock_error = lock_error.inc_ref().ptr();
  g_memory_error = memory_error.inc_ref().ptr();
  module.attr("Error") = error;
  module.attr("LockError") = lock_error;
  module.attr("OutOfMemoryError") = memory_error;
}

const Export& export_named(std::string_view name) {
  const Export* entry = catalogue::find_export(name);
  if (!entry) throw std::logic_error("no export " + std::string(name) + " in the catalogue");
  return *entry;
}

void type_error(const std::string& message) {
  throw py::type_error(message);
}
void value_error(const std::string& message) {
  throw py::value_error(message);
}
void overflow_error(const std::string& message) {
  // error_already_set takes over the pending Python error, so one has to be set before it is
  // thrown.
  PyErr_SetString(PyExc_OverflowError, message.c_str());
  throw py::error_already_set();
}

std::vector<MemErrorReport> take_reports() {
  // Room for four reports; the min below keeps resize from adding blank entries if the count is
  // larger.
  std::vector<MemErrorReport> reports(4);
  const int count = MemTakeThreadErrorReports(reports.data(), int(reports.size()));
  reports.resize(size_t(std::min<int>(count, int(reports.size()))));
  return reports;
}

void raise_if_failed(const Export& called, int result, std::vector<MemErrorReport> reports) {
  const std::string prefix = std::string(called.short_name) + ": " + std::string(called.name);
  // Reports outrank the result: a call that returned 1 but left a report still raises. Without
  // one, 1 is success and any other result becomes a ValueError, which carries the same attributes
  // with function and detail None.
  if (reports.empty()) {
    if (result == 1) return;
    raise(Failure{PyExc_ValueError,
                  prefix +
                      " refused its arguments (returned 0 without a report: a size or format it "
                      "does not take)",
                  std::string(called.name),
                  std::string(called.name),
                  std::nullopt,
                  std::nullopt,
                  {}});
  }
  // The first report alone settles the class, function and detail. With three reports the message
  // gains "and 2 more", and all three are kept in the reports attribute.
  const MemErrorReport& first = reports.front();
  const catalogue::Reading reading =
      catalogue::read_report(called.name, first.function, first.detail);
  PyObject* type = g_error;
  if (reading.failure == catalogue::Failure::kLock ||
      reading.failure == catalogue::Failure::kLockOrBuffer)
    type = g_lock_error;
  else if (reading.failure == catalogue::Failure::kMemory)
    type = g_memory_error;
  std::string message = prefix + " failed: " + reading.text;
  if (reports.size() > 1) message += " and " + std::to_string(reports.size() - 1) + " more";
  if (type == g_lock_error) message += kLockHint;
  raise(Failure{type, message, std::string(called.name), reading.reporter, first.function,
                first.detail, std::move(reports)});
}

// No report lies behind this failure, so detail stays None and reports is empty. held adds the
// hint about another call using the array.
void raise_lock(const Export& called, const std::string& why, bool held) {
  raise(Failure{g_lock_error,
                std::string(called.short_name) + ": " + why + (held ? kLockHint : ""),
                std::string(called.name),
                std::string(called.name),
                called.function,
                std::nullopt,
                {}});
}

}  // namespace matte::python

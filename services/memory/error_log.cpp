// The in-memory error service: keeps every report, in order, for the caller to read back.
#include <mutex>
#include <vector>

#include "services/memory/instrumentation.h"

namespace {
std::mutex log_mutex;
std::vector<MemErrorReport> reports;
}  // namespace

extern "C" {

int ReportError(void* context, int a, int b, int c, int function, int detail) noexcept {
  matte::memory::ServiceCall call(MEM_REPORT_ERROR, 0, function, detail);
  if (call.must_fail()) return call.finish(0);
  std::lock_guard lock(log_mutex);
  try {
    reports.push_back({context, a, b, c, function, detail});
  } catch (...) {
    return call.finish(0);
  }
  return call.finish(1);
}

int MemErrorReportCount(void) noexcept {
  std::lock_guard lock(log_mutex);
  return static_cast<int>(reports.size());
}

int MemGetErrorReport(int index, MemErrorReport* report) noexcept {
  std::lock_guard lock(log_mutex);
  if (report == nullptr || index < 0 || static_cast<size_t>(index) >= reports.size()) return 0;
  *report = reports[static_cast<size_t>(index)];
  return 1;
}

void MemClearErrorReports(void) noexcept {
  std::lock_guard lock(log_mutex);
  reports.clear();
}

}  // extern "C"

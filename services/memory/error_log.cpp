// The in-memory error service: keeps every report, in order, for the caller to read back, with
// the thread that made it, so that a caller running exports on several threads can take back the
// reports of its own calls.
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "services/memory/instrumentation.h"

namespace {
std::mutex log_mutex;
std::vector<MemErrorReport> reports;
std::vector<std::thread::id> reporters;  // reporters[i] made reports[i]
}  // namespace

extern "C" {

int ReportError(void* context, int a, int b, int c, int function, int detail) noexcept {
  matte::memory::ServiceCall call(MEM_REPORT_ERROR, 0, function, detail);
  if (call.must_fail()) return call.finish(0);
  std::lock_guard lock(log_mutex);
  try {
    reporters.reserve(reporters.size() + 1);
    reports.push_back({context, a, b, c, function, detail});
    reporters.push_back(std::this_thread::get_id());
  } catch (...) {
    if (reports.size() > reporters.size()) reports.pop_back();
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
  reporters.clear();
}

int MemTakeThreadErrorReports(MemErrorReport* taken, int capacity) noexcept {
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(log_mutex);
  int count = 0;
  size_t kept = 0;
  for (size_t i = 0; i < reports.size(); ++i) {
    if (reporters[i] == self) {
      if (taken != nullptr && count < capacity) taken[count] = reports[i];
      ++count;
    } else {
      reports[kept] = reports[i];
      reporters[kept] = reporters[i];
      ++kept;
    }
  }
  reports.resize(kept);
  reporters.resize(kept);
  return count;
}

}  // extern "C"

/*
 * Carries pixels between Image values and buffer service handles, and turns service failures into
 * ToolError. An image goes in through make_buffer, by copy or by handing over its pixels, and the
 * resulting Buffer owns the handle. Exports are called through run_export, which reads the
 * service's error record afterwards. Results come back through read_buffer as a copy, or through
 * LockedBuffer in place. The error record and armed faults belong to the service, not to a Buffer,
 * so run_export clears both around its call.
 */
#include "tools/service_buffers.h"

#include <matte/matte.h>

#include <climits>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "catalogue/export_catalogue.h"
#include "tools/tool_error.h"
#include "tools/whole_numbers.h"

namespace matte::tool {

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    // The old buffer goes first, because it may lie over the old storage_, which the move below
    // frees.
    if (handle_) DestroyBuffer(handle_);
    handle_ = other.release();
    storage_ = std::move(other.storage_);
  }
  return *this;
}

Buffer::~Buffer() {
  if (handle_) DestroyBuffer(handle_);
}

// Zeroing the handle keeps the moved-from Buffer's destructor from destroying it a second time.
// Storage is not touched, so callers must move it along with the handle.
BufferHandle Buffer::release() {
  const BufferHandle handle = handle_;
  handle_ = 0;
  return handle;
}

Buffer make_blank_buffer(int width, int height, int channels) {
  BufferHandle handle = 0;
  // Channels are 8 bits deep, so 1 gives 8 bits per pixel and 3 gives 24. A zero handle counts as
  // failure even when the call reports success.
  if (!CreateBuffer(&handle, channels * 8, width, height, 0, 0) || !handle)
    throw ToolError(kExitOperation, "the buffer service cannot create a " + std::to_string(width) +
                                        " x " + std::to_string(height) + " buffer");
  return Buffer(handle);
}

Buffer make_buffer(const Image& image) {
  Buffer buffer = make_blank_buffer(image.width, image.height, image.channels);
  uint8_t* pixels = nullptr;
  if (!LockBuffer(buffer.get(), LOCK_READWRITE, &pixels) || !pixels)
    throw ToolError(kExitOperation, "the buffer service cannot lock a new buffer");
  // The pixels must fit the size and channels the buffer was created with, since the copy length
  // comes from the vector alone.
  if (!image.pixels.empty()) std::memcpy(pixels, image.pixels.data(), image.pixels.size());
  UnlockBuffer(buffer.get());
  return buffer;
}

Buffer make_buffer(Image&& image) {
  // An empty vector has no block to lay a buffer over, so this case takes the copying overload.
  if (image.pixels.empty()) return make_buffer(std::as_const(image));
  BufferHandle handle = 0;
  // The pixels are moved only after this succeeds; on a throw the caller's image still has them.
  if (!MemCreateBufferOver(&handle, image.pixels.data(), image.channels * 8, image.width,
                           image.height, 0, 0) ||
      !handle)
    throw ToolError(kExitOperation, "the buffer service cannot create a " +
                                        std::to_string(image.width) + " x " +
                                        std::to_string(image.height) + " buffer");
  return Buffer(handle, std::move(image.pixels));
}

Image read_buffer(BufferHandle buffer) {
  Image image;
  int bytes_per_pixel = 0;
  if (!GetBufferSize(buffer, &image.width, &image.height, &bytes_per_pixel))
    throw ToolError(kExitOperation, "the buffer service has no buffer " + std::to_string(buffer));
  image.channels = bytes_per_pixel;
  // Widening before multiplying avoids int overflow: 40000 x 30000 x 3 is 3.6 billion bytes, past
  // INT_MAX. Allocating before the lock means a failed allocation leaves nothing locked.
  image.pixels.resize(size_t(image.width) * image.height * bytes_per_pixel);
  uint8_t* pixels = nullptr;
  if (!LockBuffer(buffer, LOCK_READ, &pixels))
    throw ToolError(kExitOperation, "the buffer service cannot lock a result buffer");
  if (!image.pixels.empty()) std::memcpy(image.pixels.data(), pixels, image.pixels.size());
  UnlockBuffer(buffer);
  return image;
}

// If either call fails the constructor throws, so the destructor does not run and no unlock is
// made for a lock never obtained.
LockedBuffer::LockedBuffer(BufferHandle buffer) : buffer_(buffer) {
  int bytes_per_pixel = 0;
  if (!GetBufferSize(buffer, &view_.width, &view_.height, &bytes_per_pixel))
    throw ToolError(kExitOperation, "the buffer service has no buffer " + std::to_string(buffer));
  view_.channels = bytes_per_pixel;
  uint8_t* pixels = nullptr;
  if (!LockBuffer(buffer, LOCK_READ, &pixels))
    throw ToolError(kExitOperation, "the buffer service cannot lock a result buffer");
  view_.pixels = pixels;
}

// Copies of the view point into the locked pixels, so they must not be used after this. The buffer
// itself must still exist here.
LockedBuffer::~LockedBuffer() {
  UnlockBuffer(buffer_);
}

namespace {

struct FaultName {
  std::string_view name;
  MemFunction function;
};

constexpr FaultName kFaultNames[] = {
    {"get-buffer-info", MEM_GET_BUFFER_INFO},
    {"get-buffer-size", MEM_GET_BUFFER_SIZE},
    {"lock-buffer", MEM_LOCK_BUFFER},
    {"unlock-buffer", MEM_UNLOCK_BUFFER},
    {"lock-cell", MEM_LOCK_CELL},
    {"unlock-cell", MEM_UNLOCK_CELL},
    {"read-rect", MEM_READ_RECT},
    {"read-rect-filled", MEM_READ_RECT_FILLED},
    {"write-rect", MEM_WRITE_RECT},
    {"create-buffer", MEM_CREATE_BUFFER},
    {"destroy-buffer", MEM_DESTROY_BUFFER},
    {"copy-rect-to-buffer", MEM_COPY_RECT_TO_BUFFER},
    {"invert-bytes", MEM_INVERT_BYTES},
};

}  // namespace

// Without a colon the whole text is the name and the count is 1, so "lock-buffer" means the same
// as "lock-buffer:1".
InjectedFault parse_fault(const std::string& text) {
  const auto colon = text.find(':');
  const std::string name = text.substr(0, colon);
  int nth = 1;
  if (colon != std::string::npos) {
    const std::optional<int64_t> count = whole_number(text.substr(colon + 1));
    // An unreadable or out-of-range count becomes 0, which the nth >= 1 test below rejects with
    // the same message as an unknown name.
    nth = count && *count >= 1 && *count <= INT32_MAX ? int(*count) : 0;
  }
  for (const auto& entry : kFaultNames)
    if (entry.name == name && nth >= 1) return {entry.function, nth};
  throw ToolError(kExitUsage, "--fail-call wants a service call and a count, e.g. lock-buffer:1");
}

std::string describe_report(const std::string& export_name, const MemErrorReport& report) {
  return catalogue::read_report(export_name, report.function, report.detail).text;
}

void run_export(const std::string& export_name, const std::function<int()>& call,
                const InjectedFault& fault) {
  // Reports left from earlier calls would otherwise be blamed on this export.
  MemClearErrorReports();
  if (fault.nth > 0) MemFailNthCall(fault.function, fault.nth);
  const int result = call();
  // Disarmed at once, so a fault whose count was not reached cannot strike a later service call.
  MemClearFaults();
  const int reports = MemErrorReportCount();
  // Reports are checked before the result, so an export that returned 1 but left a report still
  // fails. The first report is described and the rest counted: three reports end in "and 2 more".
  if (reports > 0) {
    MemErrorReport report{};
    MemGetErrorReport(0, &report);
    std::string message = export_name + " failed: " + describe_report(export_name, report);
    if (reports > 1) message += " and " + std::to_string(reports - 1) + " more";
    throw ToolError(kExitOperation, message);
  }
  if (result != 1)
    throw ToolError(kExitOperation,
                    export_name + " returned " + std::to_string(result) +
                        " without a report: it refused its buffers (sizes or formats)");
}

namespace {

// A catalogue table as the tool spells it: a hyphen for an underscore.
std::vector<std::pair<std::string, int>> spelled(std::span<const catalogue::NamedCode> table) {
  std::vector<std::pair<std::string, int>> names;
  for (const auto& entry : table)
    names.emplace_back(catalogue::spelled(entry.name, '-'), entry.code);
  return names;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const std::vector<std::pair<std::string, int>>& mask_operators() {
  static const std::vector<std::pair<std::string, int>> names = spelled(catalogue::kMaskOperators);
  return names;
}

const std::vector<std::pair<std::string, int>>& blur_modes() {
  static const std::vector<std::pair<std::string, int>> names = spelled(catalogue::kBlurModes);
  return names;
}

}  // namespace matte::tool

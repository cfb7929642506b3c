#include "tools/service_buffers.h"

#include <matte/matte.h>

#include <cstring>
#include <string_view>

#include "tools/tool_error.h"

namespace matte::tool {

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    if (handle_) DestroyBuffer(handle_);
    handle_ = other.release();
  }
  return *this;
}

Buffer::~Buffer() {
  if (handle_) DestroyBuffer(handle_);
}

BufferHandle Buffer::release() {
  const BufferHandle handle = handle_;
  handle_ = 0;
  return handle;
}

Buffer make_blank_buffer(int width, int height, int channels) {
  BufferHandle handle = 0;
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
  std::memcpy(pixels, image.pixels.data(), image.pixels.size());
  UnlockBuffer(buffer.get());
  return buffer;
}

Image read_buffer(BufferHandle buffer) {
  Image image;
  int bytes_per_pixel = 0;
  if (!GetBufferSize(buffer, &image.width, &image.height, &bytes_per_pixel))
    throw ToolError(kExitOperation, "the buffer service has no buffer " + std::to_string(buffer));
  image.channels = bytes_per_pixel;
  image.pixels.resize(size_t(image.width) * image.height * bytes_per_pixel);
  uint8_t* pixels = nullptr;
  if (!LockBuffer(buffer, LOCK_READ, &pixels))
    throw ToolError(kExitOperation, "the buffer service cannot lock a result buffer");
  if (!image.pixels.empty()) std::memcpy(image.pixels.data(), pixels, image.pixels.size());
  UnlockBuffer(buffer);
  return image;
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

// The exports by function number; numbers 6 and 7 belong to two exports each.
const char* exports_with_number(int function) {
  switch (function) {
    case FUNCTION_APPLY_PALETTE:
      return "ApplyPalette";
    case FUNCTION_APPLY_PALETTE_EX:
      return "ApplyPaletteEx";
    case FUNCTION_MASK_OP:
      return "MaskOp";
    case FUNCTION_MASK_ADD_EX:
      return "MaskAddEx";
    case FUNCTION_MASK_SUB_EX:
      return "MaskSubEx";
    case FUNCTION_MASK_DIFF_EX:
      return "MaskDiffEx";
    case FUNCTION_MASK_INVERT:
      return "MaskInvert or MaskEqualize";
    case FUNCTION_MASK_THRESH:
      return "MaskThresh or MaskAndEx";
    case FUNCTION_MASK_EROSION:
      return "MaskErosion";
    case FUNCTION_MASK_DILATION:
      return "MaskDilation";
    case FUNCTION_MASK_FILL:
      return "MaskFill";
    case FUNCTION_MASK_MAP:
      return "MaskMap";
    case FUNCTION_MASK_BLUR:
      return "MaskBlur";
    case FUNCTION_MERGE_IMAGE:
      return "MergeImage";
    case FUNCTION_MERGE_IMAGE_2:
      return "MergeImage2";
    case FUNCTION_MERGE_IMAGE_EX:
      return "MergeImageEx";
  }
  return nullptr;
}

int function_number(const std::string& name) {
  static const std::pair<std::string_view, int> kNumbers[] = {
      {"ApplyPalette", FUNCTION_APPLY_PALETTE},
      {"ApplyPaletteEx", FUNCTION_APPLY_PALETTE_EX},
      {"MaskOp", FUNCTION_MASK_OP},
      {"MaskAddEx", FUNCTION_MASK_ADD_EX},
      {"MaskSubEx", FUNCTION_MASK_SUB_EX},
      {"MaskDiffEx", FUNCTION_MASK_DIFF_EX},
      {"MaskInvert", FUNCTION_MASK_INVERT},
      {"MaskEqualize", FUNCTION_MASK_EQUALIZE},
      {"MaskThresh", FUNCTION_MASK_THRESH},
      {"MaskAndEx", FUNCTION_MASK_AND_EX},
      {"MaskErosion", FUNCTION_MASK_EROSION},
      {"MaskDilation", FUNCTION_MASK_DILATION},
      {"MaskFill", FUNCTION_MASK_FILL},
      {"MaskMap", FUNCTION_MASK_MAP},
      {"MaskBlur", FUNCTION_MASK_BLUR},
      {"MergeImage", FUNCTION_MERGE_IMAGE},
      {"MergeImage2", FUNCTION_MERGE_IMAGE_2},
      {"MergeImageEx", FUNCTION_MERGE_IMAGE_EX},
  };
  for (const auto& [export_name, number] : kNumbers)
    if (export_name == name) return number;
  return -1;
}

// What a detail code means depends on the export that passed it.
std::string reason(const std::string& reporter, int detail) {
  if (reporter == "ApplyPalette" || reporter == "MaskMap" || reporter == "MergeImage" ||
      reporter == "MergeImage2")
    return detail == DETAIL_LOCK_FAILURE_0 ? "lock failure" : "unknown failure";
  if (reporter == "MergeImageEx")
    return detail == DETAIL_MEMORY_FAILURE ? "out of memory" : "unknown failure";
  if (reporter == "MaskBlur")
    return detail == DETAIL_MEMORY_FAILURE ? "out of memory" : "lock or buffer creation failure";
  if (reporter == "MaskOp" || reporter == "MaskInvert" || reporter == "MaskEqualize" ||
      reporter == "MaskThresh" || reporter == "MaskFill")
    return detail == DETAIL_LOCK_FAILURE ? "lock failure" : "unknown failure";
  return detail == DETAIL_LOCK_FAILURE     ? "lock failure"
         : detail == DETAIL_MEMORY_FAILURE ? "out of memory"
                                           : "unknown failure";
}

}  // namespace

InjectedFault parse_fault(const std::string& text) {
  const auto colon = text.find(':');
  const std::string name = text.substr(0, colon);
  int nth = 1;
  if (colon != std::string::npos) {
    try {
      nth = std::stoi(text.substr(colon + 1));
    } catch (const std::exception&) {
      nth = 0;
    }
  }
  for (const auto& entry : kFaultNames)
    if (entry.name == name && nth >= 1) return {entry.function, nth};
  throw ToolError(kExitUsage, "--fail-call wants a service call and a count, e.g. lock-buffer:1");
}

std::string describe_report(const std::string& export_name, const MemErrorReport& report) {
  // A report under another export's number comes from an export that this one called.
  std::string reporter = export_name;
  if (report.function != function_number(export_name)) {
    const char* other = exports_with_number(report.function);
    reporter = other ? other : "function " + std::to_string(report.function);
  }
  std::string text = reason(reporter, report.detail);
  if (reporter != export_name) text += " in " + reporter + ", which it called";
  return text + " (function " + std::to_string(report.function) + ", detail " +
         std::to_string(report.detail) + ")";
}

void run_export(const std::string& export_name, const std::function<int()>& call,
                const InjectedFault& fault) {
  MemClearErrorReports();
  if (fault.nth > 0) MemFailNthCall(fault.function, fault.nth);
  const int result = call();
  MemClearFaults();
  const int reports = MemErrorReportCount();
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

}  // namespace matte::tool

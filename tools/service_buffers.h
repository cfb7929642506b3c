// Images moved in and out of the in-memory buffer service, and library failures read back from
// the error service as messages.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "services/memory/memory_services.h"
#include "tools/tool_files.h"

namespace matte::tool {

// Owns one buffer of the service and destroys it at the end. A buffer made over decoded pixels
// (make_buffer of an Image the caller gives up) also owns those pixels, its storage: they are let
// go only after the service has destroyed the buffer, and moving a Buffer moves both together
// (a vector's block does not move when the vector does).
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(BufferHandle handle) : handle_(handle) {}
  Buffer(BufferHandle handle, std::vector<uint8_t>&& storage)
      : handle_(handle), storage_(std::move(storage)) {}
  Buffer(Buffer&& other) noexcept : handle_(other.release()), storage_(std::move(other.storage_)) {}
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  BufferHandle get() const { return handle_; }
  // The slot of an export that hands back a buffer (MaskBlur); only for a Buffer holding none.
  BufferHandle* slot() { return &handle_; }

 private:
  BufferHandle release();

  BufferHandle handle_ = 0;
  std::vector<uint8_t> storage_;  // destroyed after handle_ (the destructor's body runs first)
};

// A new buffer of the service's default cell size holding the image: 8 bits per pixel for one
// channel, 24 for three. Throws ToolError(kExitOperation) when the service refuses it.
Buffer make_buffer(const Image& image);
// The same buffer over the image's own pixels, without a copy (MemCreateBufferOver): the Buffer
// takes them over and `image` is left with none. The service makes the same calls but the lock
// and copy of a new buffer, and the process holds one copy of the pixels where it held two.
Buffer make_buffer(Image&& image);
// A zero-filled buffer.
Buffer make_blank_buffer(int width, int height, int channels);
// The buffer's pixels, whole.
Image read_buffer(BufferHandle buffer);

// The buffer's pixels, locked for reading while this lives: an output is encoded from them where
// they are, with no copy of the tool's own. Throws ToolError(kExitOperation) as read_buffer does.
class LockedBuffer {
 public:
  explicit LockedBuffer(BufferHandle buffer);
  LockedBuffer(const LockedBuffer&) = delete;
  LockedBuffer& operator=(const LockedBuffer&) = delete;
  ~LockedBuffer();
  imagefile::ImageView view() const { return view_; }

 private:
  BufferHandle buffer_;
  imagefile::ImageView view_;
};

// Which service call to make fail, and when: for testing how failures are shown.
struct InjectedFault {
  MemFunction function = MEM_FUNCTION_COUNT;
  int nth = 0;
};
// Parses "lock-buffer:1" and the like; throws ToolError(kExitUsage).
InjectedFault parse_fault(const std::string& text);

// The user's reading of one error service record made while `export_name` ran.
std::string describe_report(const std::string& export_name, const MemErrorReport& report);

// Runs one export: clears the error record, arms `fault` if any, calls it, and throws
// ToolError(kExitOperation) when it returns 0 or anything was reported, naming the export, the
// reason, the function number and the detail.
void run_export(const std::string& export_name, const std::function<int()>& call,
                const InjectedFault& fault = {});

// MaskOp's operator names, in code order, and MaskBlur's modes, as the tool spells them (a hyphen
// where the export catalogue has an underscore).
const std::vector<std::pair<std::string, int>>& mask_operators();
const std::vector<std::pair<std::string, int>>& blur_modes();

}  // namespace matte::tool

// The call frame every export runs in: the queries that never leave garbage behind, and one object
// that owns what a call holds (whole-buffer locks, scratch blocks, buffers it must destroy) in the
// order they are released. An export declares its resources once, in release order, and the place
// of the report among them; then every exit is one of three:
//   fail(detail):  releases everything still held in the declared order, reports (function,
//                  detail) once at its declared place, returns 0;
//   refuse():      the same without a report (a format or argument mismatch), returns 0;
//   succeed():     releases everything still held in the declared order, returns 1.
// Walks and rules never see the frame; the frame never sees a pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "platform/global_memory.h"
#include "platform/heap.h"
#include "services/buffer_service.h"
#include "services/error_service.h"

namespace matte {

// GetBufferInfo into a zeroed record: a failed query reads as an empty buffer with no cells.
inline BufferInfo query_info(BufferHandle buffer) noexcept {
  BufferInfo info{};
  if (!GetBufferInfo(buffer, &info)) info = BufferInfo{};
  return info;
}

struct BufferSize {
  int width = 0;
  int height = 0;
  int bytes_per_pixel = 0;
};

// GetBufferSize, or nothing when the query fails. Bytes per pixel are asked for only when wanted.
inline std::optional<BufferSize> try_query_size(BufferHandle buffer,
                                                bool with_bytes_per_pixel = false) noexcept {
  BufferSize size;
  if (!GetBufferSize(buffer, &size.width, &size.height,
                     with_bytes_per_pixel ? &size.bytes_per_pixel : nullptr)) {
    return std::nullopt;
  }
  return size;
}

// GetBufferSize; a failed query reads as 0 x 0 (and 0 bytes per pixel, which no check accepts).
inline BufferSize query_size(BufferHandle buffer, bool with_bytes_per_pixel = false) noexcept {
  return try_query_size(buffer, with_bytes_per_pixel).value_or(BufferSize{});
}

// Pixel count of a width x height area, 0 when either side is 0 or negative (a service may report
// anything) or when the count does not fit the address space.
inline std::size_t pixel_count(int64_t width, int64_t height) noexcept {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t count = uint64_t(width) * uint64_t(height);
  if (count > (uint64_t(SIZE_MAX) >> 2)) return 0;
  return std::size_t(count);
}

// Bytes of a nominal cell of `bytes_per_pixel`, or nothing when the nominal size is 0 or less or
// the count overflows: such a service cannot be walked with cell-sized scratch.
inline std::optional<std::size_t> cell_scratch_bytes(int64_t cell_width, int64_t cell_height,
                                                     int64_t bytes_per_pixel = 1) noexcept {
  if (cell_width <= 0 || cell_height <= 0 || bytes_per_pixel <= 0) return std::nullopt;
  const std::size_t pixels = pixel_count(cell_width, cell_height);
  if (pixels == 0 || pixels > SIZE_MAX / 4 / std::size_t(bytes_per_pixel)) return std::nullopt;
  return pixels * std::size_t(bytes_per_pixel);
}

class Frame;

// Something a frame holds. It joins its frame's release order when it is declared; the frame
// releases it on every exit, and its own destructor only backs that up.
class FrameResource {
 public:
  FrameResource(const FrameResource&) = delete;
  FrameResource& operator=(const FrameResource&) = delete;
  virtual void release() noexcept = 0;

 protected:
  explicit FrameResource(Frame& frame) noexcept;
  ~FrameResource() = default;

 private:
  friend class Frame;
  FrameResource* next_ = nullptr;
};

class Frame {
 public:
  explicit Frame(int function) noexcept : function_(function) {}
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // The report of a failure comes after the resources declared so far are released and before
  // the ones declared later; without this call it comes after all of them.
  void report_here() noexcept {
    report_after_ = last_;
    report_placed_ = true;
  }

  int fail(int detail) noexcept {
    release_all(true, detail);
    return 0;
  }
  int refuse() noexcept {
    release_all(false, 0);
    return 0;
  }
  int succeed() noexcept {
    release_all(false, 0);
    return 1;
  }

 private:
  friend class FrameResource;
  void add(FrameResource* resource) noexcept {
    (last_ ? last_->next_ : first_) = resource;
    last_ = resource;
  }
  void report(int detail) const noexcept {
    ReportError(nullptr, REPORT_MODULE_ID, REPORT_SEVERITY_ERROR, REPORT_MESSAGE_ID, function_,
                detail);
  }
  void release_all(bool reporting, int detail) noexcept {
    if (reporting && report_placed_ && report_after_ == nullptr) report(detail);
    for (FrameResource* resource = first_; resource; resource = resource->next_) {
      resource->release();
      if (reporting && report_placed_ && resource == report_after_) report(detail);
    }
    if (reporting && !report_placed_) report(detail);
  }

  int function_;
  FrameResource* first_ = nullptr;
  FrameResource* last_ = nullptr;
  FrameResource* report_after_ = nullptr;
  bool report_placed_ = false;
};

inline FrameResource::FrameResource(Frame& frame) noexcept {
  frame.add(this);
}

// A whole-buffer lock.
class FrameLock final : public FrameResource {
 public:
  explicit FrameLock(Frame& frame) noexcept : FrameResource(frame) {}
  ~FrameLock() { release(); }

  // LockBuffer; true on success. A service that succeeds without an address lends no pixels.
  bool acquire(BufferHandle buffer, int mode) noexcept {
    uint8_t* pixels = nullptr;
    if (!LockBuffer(buffer, mode, &pixels)) return false;
    buffer_ = buffer;
    pixels_ = pixels;
    held_ = true;
    return true;
  }
  void release() noexcept override {
    if (held_) UnlockBuffer(buffer_);
    held_ = false;
    pixels_ = nullptr;
  }
  uint8_t* pixels() const noexcept { return pixels_; }

 private:
  BufferHandle buffer_ = 0;
  uint8_t* pixels_ = nullptr;
  bool held_ = false;
};

// One whole-buffer lock of an export's sequence: which lock takes which buffer, how.
struct LockRequest {
  FrameLock& lock;
  BufferHandle buffer;
  int mode;
};

// What a sequence of whole-buffer locks came to. A service may grant a lock without lending an
// address; a walk over the buffers runs only when every lock of the sequence lent pixels.
struct LocksTaken {
  bool all_taken = false;
  bool all_lent_pixels = false;
};

// Takes the locks in the order given, stopping at the first that fails (not all taken); the frame
// then releases those taken, in its declared order, when the call fails.
inline LocksTaken lock_in_order(std::initializer_list<LockRequest> requests) noexcept {
  LocksTaken taken{true, true};
  for (const LockRequest& request : requests) {
    if (!request.lock.acquire(request.buffer, request.mode)) return {};
    if (request.lock.pixels() == nullptr) taken.all_lent_pixels = false;
  }
  return taken;
}

// Scratch from the general heap.
class FrameScratch final : public FrameResource {
 public:
  explicit FrameScratch(Frame& frame) noexcept : FrameResource(frame) {}
  ~FrameScratch() { release(); }

  // Allocates `bytes`; false on failure (also for 0 bytes, which no walk can use).
  bool allocate(std::size_t bytes) noexcept {
    release();
    block_ = static_cast<uint8_t*>(platform::heap_allocate(bytes));
    size_ = block_ ? bytes : 0;
    return block_ != nullptr;
  }
  // allocate for a size that may not be had (nothing: a nominal cell too small or too large).
  bool allocate(std::optional<std::size_t> bytes) noexcept { return bytes && allocate(*bytes); }
  void release() noexcept override {
    platform::heap_free(block_);
    block_ = nullptr;
    size_ = 0;
  }
  uint8_t* data() const noexcept { return block_; }
  std::size_t size() const noexcept { return size_; }

 private:
  uint8_t* block_ = nullptr;
  std::size_t size_ = 0;
};

// A zero-filled block of the platform's global memory.
class FrameGlobalBlock final : public FrameResource {
 public:
  explicit FrameGlobalBlock(Frame& frame) noexcept : FrameResource(frame) {}
  ~FrameGlobalBlock() { release(); }

  bool allocate(std::size_t bytes) noexcept {
    release();
    block_ = platform::GlobalAlloc(GMEM_ZEROINIT, bytes);
    return block_ != nullptr;
  }
  void release() noexcept override {
    if (block_) platform::GlobalFree(block_);
    block_ = nullptr;
  }
  template <class T>
  T* as() const noexcept {
    return static_cast<T*>(block_);
  }

 private:
  platform::HGLOBAL block_ = nullptr;
};

// A buffer the call owns and must destroy, unless it hands it on.
class FrameBuffer final : public FrameResource {
 public:
  explicit FrameBuffer(Frame& frame, BufferHandle owned = 0) noexcept
      : FrameResource(frame), buffer_(owned) {}
  ~FrameBuffer() { release(); }

  // CreateBuffer of a buffer with the service's default cells; true on success. A handle the
  // service wrote even though it failed is owned all the same.
  bool create(int bits_per_pixel, int width, int height) noexcept {
    release();
    BufferHandle created = 0;
    const bool ok = CreateBuffer(&created, bits_per_pixel, width, height, 0, 0) != 0;
    buffer_ = created;
    return ok;
  }
  void adopt(BufferHandle buffer) noexcept {
    release();
    buffer_ = buffer;
  }
  // No longer the call's to destroy.
  BufferHandle hand_over() noexcept {
    const BufferHandle buffer = buffer_;
    buffer_ = 0;
    return buffer;
  }
  void release() noexcept override {
    if (buffer_) DestroyBuffer(buffer_);
    buffer_ = 0;
  }
  BufferHandle handle() const noexcept { return buffer_; }

 private:
  BufferHandle buffer_ = 0;
};

}  // namespace matte

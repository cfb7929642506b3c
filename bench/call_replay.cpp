// The replay of an export's recorded service calls (bench/call_replay.h).
//
// Each recorded call is made again with its recorded arguments: the same buffers, rectangles,
// cells, modes and sizes, in the same order. What the export did with the bytes in between (the
// sums, the blends, the painting, the writes into lent cells) is left out. Rectangle copies go to
// and from a block of their own per buffer, sized for that buffer's largest rectangle, as the
// library keeps one scratch block per buffer it copies; InvertBytes inverts the pixels the last
// LockBuffer lent, piece after piece, as the export does. The cells of a buffer made during the
// run get one byte written a page, so that the replay, like the export, pays for the first touch
// of the memory the service hands out. The variant "calls+reads/<case>" also reads one byte of
// every cache line of each cell it is lent, which an export that reads its cells' pixels pays and
// the plain replay does not. A buffer the export creates
// (CreateBuffer, CopyRectToBuffer) is created in the replay too, and later calls on the recorded
// handle go to it; what the run leaves behind (the blur's result, handed to its slot) is
// destroyed at the start of the next replay, as the export's next call destroys the slot's
// previous result.
#include "bench/call_replay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "services/memory/memory_services.h"

namespace matte_bench {
namespace {

// One byte of every 64-byte line of a cell, summed where the compiler cannot drop it.
volatile uint8_t cell_line_sum;
void read_cell_lines(const uint8_t* pixels, std::size_t bytes) {
  uint8_t sum = 0;
  for (std::size_t at = 0; at < bytes; at += 64)
    sum = uint8_t(sum + pixels[at]);
  cell_line_sum = sum;
}

struct Replay {
  bool read_cells = false;
  std::vector<MemCall> calls;
  // Handles at or above this one were made during the recorded run.
  BufferHandle first_made = 0;
  std::map<BufferHandle, std::vector<uint8_t>> blocks;
  std::vector<BufferHandle> left_behind;

  void operator()() {
    for (BufferHandle handle : left_behind)
      DestroyBuffer(handle);
    left_behind.clear();
    std::map<BufferHandle, BufferHandle> made;  // recorded handle -> the replay's
    std::deque<BufferHandle> unclaimed;         // made here, its recorded handle not yet seen
    const auto live = [&](BufferHandle recorded) {
      if (recorded < first_made) return recorded;
      const auto found = made.find(recorded);
      if (found != made.end()) return found->second;
      if (unclaimed.empty()) return BufferHandle(0);
      const BufferHandle handle = unclaimed.front();
      unclaimed.pop_front();
      made.emplace(recorded, handle);
      return handle;
    };
    const uint8_t fill = 0;
    uint8_t* lent = nullptr;
    std::size_t inverted = 0;
    for (const MemCall& call : calls) {
      const int* a = call.args;
      switch (call.function) {
        case MEM_GET_BUFFER_INFO: {
          BufferInfo info{};
          GetBufferInfo(live(call.buffer), &info);
          break;
        }
        case MEM_GET_BUFFER_SIZE: {
          int width = 0, height = 0, bytes = 0;
          GetBufferSize(live(call.buffer), &width, &height, &bytes);
          break;
        }
        case MEM_LOCK_BUFFER:
          LockBuffer(live(call.buffer), a[0], &lent);
          inverted = 0;
          break;
        case MEM_UNLOCK_BUFFER:
          UnlockBuffer(live(call.buffer));
          break;
        case MEM_LOCK_CELL: {
          uint8_t* pixels = nullptr;
          CellInfo info{};
          const int locked = LockCell(live(call.buffer), a[0], &pixels, &info);
          if (locked && pixels && read_cells) {
            int width = 0, height = 0, bytes_per_pixel = 0;
            GetBufferSize(live(call.buffer), &width, &height, &bytes_per_pixel);
            read_cell_lines(pixels, std::size_t(std::max(info.width, 0)) *
                                        std::size_t(std::max(info.height, 0)) *
                                        std::size_t(std::max(bytes_per_pixel, 0)));
          }
          // A new buffer's pages come from the system on their first touch, which the export's
          // writes make: one byte a page here, so the replay pays for the memory it is lent.
          if (locked && pixels && call.buffer >= first_made) {
            const std::size_t bytes = std::size_t(info.width) * std::size_t(info.height);
            for (std::size_t at = 0; at < bytes; at += 4096)
              pixels[at] = 0;
          }
          break;
        }
        case MEM_UNLOCK_CELL:
          UnlockCell(live(call.buffer), a[0]);
          break;
        case MEM_READ_RECT:
          ReadRect(live(call.buffer), a[0], a[1], a[2], a[3], blocks[call.buffer].data());
          break;
        case MEM_READ_RECT_FILLED:
          ReadRectFilled(live(call.buffer), a[0], a[1], a[2], a[3], blocks[call.buffer].data(),
                         &fill);
          break;
        case MEM_WRITE_RECT:
          WriteRect(live(call.buffer), a[0], a[1], blocks[call.buffer].data(), a[2], a[3]);
          break;
        case MEM_CREATE_BUFFER: {
          BufferHandle handle = 0;
          if (CreateBuffer(&handle, a[0], a[1], a[2], 0, 0)) {
            unclaimed.push_back(handle);
            left_behind.push_back(handle);
          }
          break;
        }
        case MEM_DESTROY_BUFFER: {
          const BufferHandle handle = live(call.buffer);
          if (handle) DestroyBuffer(handle);
          left_behind.erase(std::remove(left_behind.begin(), left_behind.end(), handle),
                            left_behind.end());
          break;
        }
        case MEM_COPY_RECT_TO_BUFFER: {
          BufferHandle handle = 0;
          if (CopyRectToBuffer(live(call.buffer), a[0], a[1], a[2], a[3], &handle)) {
            unclaimed.push_back(handle);
            left_behind.push_back(handle);
          }
          break;
        }
        case MEM_INVERT_BYTES:
          if (lent) InvertBytes(nullptr, lent + inverted, a[0]);
          inverted += std::size_t(a[0]);
          break;
        default:  // ReportError: a run that succeeds reports nothing
          break;
      }
    }
  }
};

}  // namespace

std::string add_calls_case(const std::string& export_case, bool read_cells) {
  if (!case_exists(export_case)) return "";
  const std::string name = (read_cells ? "calls+reads/" : "calls/") + export_case;
  const Setup setup = [export_case, read_cells] {
    const Call run = setup_of(export_case)();
    auto replay = std::make_shared<Replay>();
    replay->read_cells = read_cells;
    // Handles count upward, so any handle from this probe's on was made by the recorded run.
    BufferHandle probe = 0;
    CreateBuffer(&probe, 8, 1, 1, 0, 0);
    DestroyBuffer(probe);
    replay->first_made = probe;
    MemStartRecording();
    run();
    MemStopRecording();
    const int count = MemRecordedCallCount();
    for (int i = 0; i < count; ++i) {
      MemCall call{};
      if (MemGetRecordedCall(i, &call)) replay->calls.push_back(call);
    }
    // One block per buffer, as large as its largest rectangle.
    std::map<BufferHandle, std::size_t> largest;
    for (const MemCall& call : replay->calls) {
      if (call.function != MEM_READ_RECT && call.function != MEM_READ_RECT_FILLED &&
          call.function != MEM_WRITE_RECT)
        continue;
      int width = 0, height = 0, bytes_per_pixel = 3;
      if (call.buffer < probe) GetBufferSize(call.buffer, &width, &height, &bytes_per_pixel);
      const std::size_t bytes = std::size_t(std::max(call.args[2], 0)) *
                                std::size_t(std::max(call.args[3], 0)) *
                                std::size_t(bytes_per_pixel);
      largest[call.buffer] = std::max(largest[call.buffer], bytes);
    }
    for (const auto& [handle, bytes] : largest)
      replay->blocks[handle].resize(std::max<std::size_t>(bytes, 1));
    if (replay->calls.empty())
      std::fprintf(stderr, "matte_bench: %s made no service calls\n", export_case.c_str());
    // The export's call keeps its buffers alive as long as the replay.
    return Call([run, replay] { (*replay)(); });
  };
  add_peer(name, pixels_of(export_case), setup);
  return name;
}

}  // namespace matte_bench

// A replacement for the service libraries: the same 14 functions, each counting its calls and
// forwarding to the next definition in the process (the in-memory services).
#include <dlfcn.h>

#include <atomic>

#include "services/error_service.h"

namespace {
// Shared by all the forwarders and only ever raised, so a caller takes the difference of two
// readings. Atomic because services may be called from several threads.
std::atomic<long> calls{0};

template <typename Function>
Function next(const char* name) {
  calls++;
  // RTLD_NEXT searches the objects loaded after this one. A default search could find the
  // forwarder itself and recurse without end.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
}  // namespace

// The static pointer is looked up on a function's first call and kept. With no later definition it
// stays null and the forwarder returns 0. C linkage keeps the name plain, so that the dynamic
// linker and dlsym both find it.
#define FORWARD(name, params, args)                                            \
  extern "C" __attribute__((visibility("default"))) int name params noexcept { \
    static auto* real = next<decltype(&name)>(#name);                          \
    calls++;                                                                   \
    return real ? real args : 0;                                               \
  }

// The second list passes on the first list's parameters in the same order.
FORWARD(GetBufferInfo, (BufferHandle b, BufferInfo* i), (b, i))
FORWARD(GetBufferSize, (BufferHandle b, int* w, int* h, int* p), (b, w, h, p))
FORWARD(LockBuffer, (BufferHandle b, int m, uint8_t** p), (b, m, p))
FORWARD(UnlockBuffer, (BufferHandle b), (b))
FORWARD(LockCell, (BufferHandle b, int c, uint8_t** p, CellInfo* i), (b, c, p, i))
FORWARD(UnlockCell, (BufferHandle b, int c), (b, c))
FORWARD(ReadRect, (BufferHandle b, int x, int y, int w, int h, uint8_t* p), (b, x, y, w, h, p))
FORWARD(ReadRectFilled, (BufferHandle b, int x, int y, int w, int h, uint8_t* p, const uint8_t* f),
        (b, x, y, w, h, p, f))
FORWARD(WriteRect, (BufferHandle b, int x, int y, const uint8_t* p, int w, int h),
        (b, x, y, p, w, h))
FORWARD(CreateBuffer, (BufferHandle * b, int d, int w, int h, int r1, int r2), (b, d, w, h, r1, r2))
FORWARD(DestroyBuffer, (BufferHandle b), (b))
FORWARD(CopyRectToBuffer, (BufferHandle b, int x, int y, int w, int h, BufferHandle* c),
        (b, x, y, w, h, c))
FORWARD(InvertBytes, (void* c, uint8_t* p, int n), (c, p, n))
FORWARD(ReportError, (void* c, int a, int b, int d, int f, int e), (c, a, b, d, f, e))

extern "C" __attribute__((visibility("default"))) long ReplacementServiceCalls() {
  // The library test finds this function by name with dlsym.
  return calls;
}

// Each export beside its own service calls alone (bench/call_replay.h): the floor its call
// sequence sets on this service, and how far above it the library's own work puts the export.
#include <string>

#include "bench/bench_support.h"
#include "bench/call_replay.h"

namespace matte_bench {
namespace {

struct CallsCase {
  const char* name;  // the export's case, less the size
  const char* goal;
  double limit;             // export ÷ its calls the goal allows (0: none)
  int bytes_per_pixel = 1;  // of the memcpy beside them: the destination's bytes
};

const CallsCase kCases[] = {
    {"MaskOp/add", "(export ÷ its calls)", 0},
    {"MaskOp/multiply", "(export ÷ its calls)", 0},
    {"MaskInvert", "(export ÷ its calls)", 0},
    {"MaskThresh", "(export ÷ its calls)", 0},
    {"MaskMap", "(export ÷ its calls)", 0},
    {"MaskFill", "(export ÷ its calls)", 0},
    {"MaskEqualize", "(export ÷ its calls)", 0},
    {"MaskAddEx/saturate", "≤ 1.3× its calls", 1.3},
    {"MaskAddEx/max", "≤ 1.3× its calls", 1.3},
    {"MaskSubEx/saturate", "≤ 1.3× its calls", 1.3},
    {"MaskSubEx/min", "≤ 1.3× its calls", 1.3},
    {"MaskDiffEx", "≤ 1.3× its calls", 1.3},
    {"MaskAndEx/bitwise", "≤ 1.3× its calls", 1.3},
    {"MaskAndEx/clear", "≤ 1.3× its calls", 1.3},
    {"MaskErosion/saturate", "≤ 1.3× its calls", 1.3},
    {"MaskErosion/clear", "≤ 1.3× its calls", 1.3},
    {"MaskDilation/saturate", "≤ 1.3× its calls", 1.3},
    {"MaskDilation/max", "≤ 1.3× its calls", 1.3},
    {"MaskBlur/r1", "≤ 1.5× its calls", 1.5},
    {"MaskBlur/r16", "≤ 1.5× its calls", 1.5},
    {"MaskBlur/r64", "≤ 1.5× its calls", 1.5},
    {"MaskBlur/r256", "≤ 1.5× its calls", 1.5},
    {"MaskBlur/r1/crop", "≤ 1.5× its calls", 1.5},
    {"MaskBlur/r16/crop", "≤ 1.5× its calls", 1.5},
    {"MaskBlur/r64/crop", "≤ 1.5× its calls", 1.5},
    {"MaskBlur/r256/crop", "≤ 1.5× its calls", 1.5},
    {"ApplyPalette", "(export ÷ its calls)", 0, 3},
    {"ApplyPaletteEx", "≤ 1.6× its calls", 1.6, 3},
    {"MergeImage", "(export ÷ its calls)", 0, 3},
    {"MergeImage2", "(export ÷ its calls)", 0, 3},
    {"MergeImageEx", "≤ 1.3× its calls", 1.3, 3},
    {"MergeImageEx/at3x5/t128", "≤ 1.3× its calls", 1.3, 3},
};

}  // namespace

void register_calls() {
  for (const CallsCase& c : kCases) {
    const std::string name = std::string(c.name) + "/" + std::to_string(kSide);
    const std::string calls = add_calls_case(name);
    if (calls.empty()) continue;
    // For --matte_group, beside the rows with a goal: the same calls also reading the cells
    // they are lent.
    if (c.limit > 0) add_calls_case(name, true);
    // Whole-buffer exports call only LockBuffer and UnlockBuffer: memcpy of their destination's
    // bytes beside them says more.
    add_row({name, calls, memcpy_case(std::size_t(kSide) * kSide * std::size_t(c.bytes_per_pixel)),
             c.goal, c.limit, 0});
  }
}

}  // namespace matte_bench

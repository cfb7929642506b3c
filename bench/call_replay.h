// An export's service calls alone: the calls one run of an export makes, taken from the in-memory
// service's call record, made again on the same service with no pixel work.
#pragma once

#include <string>

#include "bench/bench_support.h"

namespace matte_bench {

// The case "calls/<export_case>": its setup builds the export's case, records the service calls
// of one run of it, and returns a call that replays them. Returns the new case's name, or "" when
// `export_case` is not registered. With `read_cells`, the case "calls+reads/<export_case>", whose
// replay also reads one byte of every cache line of each cell it is lent.
std::string add_calls_case(const std::string& export_case, bool read_cells = false);

}  // namespace matte_bench

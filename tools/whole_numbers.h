// The one reading of a number on matte's command line: every numeric option, a WIDTHxHEIGHT
// pair's sides, and the count of --fail-call. A number is decimal digits with an optional leading
// '-', nothing else: no '+', no space, no fraction or suffix; one past a 64-bit integer is out of
// range, never wrapped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace matte::tool {

// The value `text` spells, if it spells a whole number as above (clamped to the int64 range
// when it lies beyond it, so that a range check refuses it); else nothing.
std::optional<int64_t> whole_number(const std::string& text);

// "" when `text` is a whole number from `low` to `high`, else what is wrong with it:
// "\"4x\" is not a number (a whole number from 1 to 100)", "101 is out of range (from 1 to 100)".
std::string whole_number_problem(const std::string& text, int64_t low, int64_t high);

// The number, or ToolError(kExitUsage) "OPTION: <problem>".
int64_t parse_whole_number(const std::string& text, int64_t low, int64_t high,
                           const std::string& option);

// "256x128" (a lower-case x, no spaces) with each side from `low` to `high`; else
// ToolError(kExitUsage) "OPTION wants WIDTHxHEIGHT, each LOW to HIGH, e.g. EXAMPLE; got ...",
// saying which side is wrong and why.
std::pair<int64_t, int64_t> parse_size(const std::string& text, int64_t low, int64_t high,
                                       const std::string& option, const std::string& example);

}  // namespace matte::tool

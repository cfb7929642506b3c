/*
 * Turns command-line text into bounded integers, or into a message saying why it can't. One digit
 * parser feeds a checker that returns its complaint as a string, and the two throwing entry points
 * wrap that complaint in a usage error. They parse the text again for the value once the complaint
 * is empty, so nothing is shared between calls.
 */
#include "tools/whole_numbers.h"

#include "tools/tool_error.h"

namespace matte::tool {

std::optional<int64_t> whole_number(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  const size_t first = negative ? 1 : 0;
  // Refuses both "" and a lone "-".
  if (text.size() == first) return std::nullopt;
  uint64_t magnitude = 0;
  bool beyond = false;
  for (size_t i = first; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = unsigned(c - '0');
    // Tests before multiplying, so the sum can't wrap: after 1844674407370955161 a 5 still fits in
    // 64 bits, a 6 does not. The loop runs on after overflow because a later non-digit must still
    // make the text no number at all.
    if (magnitude > (UINT64_MAX - digit) / 10)
      beyond = true;
    else
      magnitude = magnitude * 10 + digit;
  }
  // INT64_MIN's magnitude is one more than INT64_MAX's.
  if (negative) return beyond || magnitude > uint64_t(INT64_MAX) ? INT64_MIN : -int64_t(magnitude);
  return beyond || magnitude > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(magnitude);
}

namespace {

std::string range_text(int64_t low, int64_t high) {
  return "from " + std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

std::string whole_number_problem(const std::string& text, int64_t low, int64_t high) {
  const std::optional<int64_t> value = whole_number(text);
  if (!value)
    return "\"" + text + "\" is not a number (" +
           (low == INT32_MIN && high == INT32_MAX ? "an int"
                                                  : "a whole number " + range_text(low, high)) +
           ")";
  // The message quotes the text, since the value may have been clamped.
  if (*value < low || *value > high)
    return text + " is out of range (" + range_text(low, high) + ")";
  return "";
}

int64_t parse_whole_number(const std::string& text, int64_t low, int64_t high,
                           const std::string& option) {
  const std::string problem = whole_number_problem(text, low, high);
  if (!problem.empty()) throw ToolError(kExitUsage, option + ": " + problem);
  // An empty problem means the text parsed, so the optional holds a value.
  return *whole_number(text);
}

std::pair<int64_t, int64_t> parse_size(const std::string& text, int64_t low, int64_t high,
                                       const std::string& option, const std::string& example) {
  const std::string wanted = option + " wants WIDTHxHEIGHT, each " + std::to_string(low) + " to " +
                             std::to_string(high) + ", e.g. " + example + "; got \"" + text + "\"";
  const auto x = text.find('x');
  // Exactly one 'x' is allowed: "1x2x3" stops here, while "x128" passes and fails below on its
  // empty width.
  if (x == std::string::npos || text.find('x', x + 1) != std::string::npos)
    throw ToolError(kExitUsage, wanted);
  const std::string sides[] = {text.substr(0, x), text.substr(x + 1)};
  int64_t values[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const std::string problem = whole_number_problem(sides[i], low, high);
    if (!problem.empty())
      throw ToolError(kExitUsage, wanted + ": the " + (i == 0 ? "width " : "height ") + problem);
    values[i] = *whole_number(sides[i]);
  }
  return {values[0], values[1]};
}

}  // namespace matte::tool

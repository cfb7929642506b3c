// The export catalogue (include/matte/exports.h) as C++ tables, and the reading of an error
// service record that follows from it: which export made a report and what its detail code means.
// The tool and the Python module name exports, operators and modes, and explain failures, from
// these tables alone.
#pragma once

#include <matte/exports.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace matte::catalogue {

struct Export {
  std::string_view name;        // MaskOp
  std::string_view short_name;  // op; the tool writes '_' as '-'
  int function;                 // the function number of its reports
  int lock_detail;              // MATTE_NO_DETAIL when it never reports that failure
  int memory_detail;
  int buffer_detail;
};

#define MATTE_CATALOGUE_EXPORT(name, constant, short_name, function, lock, memory, buffer) \
  Export{#name, #short_name, function, lock, memory, buffer},
inline constexpr Export kExports[] = {MATTE_EXPORTS(MATTE_CATALOGUE_EXPORT)};
#undef MATTE_CATALOGUE_EXPORT

// An operator of MaskOp or a mode of MaskBlur.
struct NamedCode {
  std::string_view constant;  // MULTIPLY_INVERSE: the suffix of its MATTE_OP_ or MATTE_BLUR_ name
  std::string_view name;      // multiply_inverse
  int code;
  std::string_view rule;
};

#define MATTE_CATALOGUE_CODE(constant, name, code, rule) NamedCode{#constant, #name, code, rule},
inline constexpr NamedCode kMaskOperators[] = {MATTE_MASK_OPERATORS(MATTE_CATALOGUE_CODE)};
inline constexpr NamedCode kBlurModes[] = {MATTE_BLUR_MODES(MATTE_CATALOGUE_CODE)};
#undef MATTE_CATALOGUE_CODE

inline constexpr int kMaxBlurRadius = MATTE_BLUR_MAX_RADIUS;

// The export of that symbol name, or of that short name; null when there is none.
inline const Export* find_export(std::string_view name) {
  for (const Export& entry : kExports)
    if (entry.name == name) return &entry;
  return nullptr;
}
inline const Export* find_short_name(std::string_view short_name) {
  for (const Export& entry : kExports)
    if (entry.short_name == short_name) return &entry;
  return nullptr;
}

// The operator or mode of that name, '-' and '_' being the same letter; nothing when unknown.
inline std::optional<int> code_of(std::span<const NamedCode> table, std::string_view name) {
  for (const NamedCode& entry : table) {
    bool same = entry.name.size() == name.size();
    for (size_t i = 0; same && i < name.size(); ++i)
      same = entry.name[i] == (name[i] == '-' ? '_' : name[i]);
    if (same) return entry.code;
  }
  return std::nullopt;
}

// The name of the operator or mode with that code; empty when there is none.
inline std::string_view name_of(std::span<const NamedCode> table, int code) {
  for (const NamedCode& entry : table)
    if (entry.code == code) return entry.name;
  return {};
}

// A catalogue name with its underscores written as `separator` (the tool's palette-at).
inline std::string spelled(std::string_view name, char separator) {
  std::string text(name);
  for (char& c : text)
    if (c == '_') c = separator;
  return text;
}

// The names of the table, space-separated, an underscore written as `separator`.
inline std::string names_of(std::span<const NamedCode> table, char separator = '_') {
  std::string names;
  for (const NamedCode& entry : table) {
    if (!names.empty()) names += ' ';
    names += spelled(entry.name, separator);
  }
  return names;
}

enum class Failure { kLock, kMemory, kLockOrBuffer, kUnknown };

// One error service record read for a call of `called`: the export that made it (the one called,
// or one it called inside, found by its function number) and what the detail means to that one.
struct Reading {
  // "MaskAddEx"; "MaskInvert or MaskEqualize" when a shared number is all there is to go by;
  // "function 99" for a number no export has.
  std::string reporter;
  Failure failure = Failure::kUnknown;
  // "lock failure in MaskAddEx, which it called (function 3, detail 1)"
  std::string text;
};

inline Failure failure_of(const Export& reporter, int detail) {
  const bool lock = detail == reporter.lock_detail, memory = detail == reporter.memory_detail,
             buffer = detail == reporter.buffer_detail;
  if (lock && buffer) return Failure::kLockOrBuffer;
  if (lock) return Failure::kLock;
  if (memory) return Failure::kMemory;
  return Failure::kUnknown;
}

inline const char* failure_text(Failure failure) {
  switch (failure) {
    case Failure::kLock:
      return "lock failure";
    case Failure::kMemory:
      return "out of memory";
    case Failure::kLockOrBuffer:
      return "lock or buffer creation failure";
    case Failure::kUnknown:
      break;
  }
  return "unknown failure";
}

inline Reading read_report(std::string_view called, int function, int detail) {
  Reading reading;
  const Export* reporter = find_export(called);
  if (!reporter || reporter->function != function) {
    // Another number: an export this one called made it. A number two exports share names both,
    // and the detail means what it means to either of them.
    for (const Export& entry : kExports) {
      if (entry.function != function) continue;
      if (!reading.reporter.empty()) reading.reporter += " or ";
      reading.reporter += entry.name;
      if (reading.failure == Failure::kUnknown) reading.failure = failure_of(entry, detail);
    }
    if (reading.reporter.empty()) reading.reporter = "function " + std::to_string(function);
  } else {
    reading.reporter = std::string(called);
    reading.failure = failure_of(*reporter, detail);
  }
  reading.text = failure_text(reading.failure);
  if (reading.reporter != called) reading.text += " in " + reading.reporter + ", which it called";
  reading.text +=
      " (function " + std::to_string(function) + ", detail " + std::to_string(detail) + ")";
  return reading;
}

}  // namespace matte::catalogue

// The export catalogue (include/matte/exports.h) as C++ tables for the front ends, and the
// reading of an error service record that follows from it: which export made a report and what its
// detail code means. The tool and the Python module name exports, operators and modes, define
// and check every argument, and explain failures, from these tables alone.
#pragma once

#include <matte/exports.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace matte::catalogue {

enum class Role {
#define MATTE_CATALOGUE_ROLE(role) k##role = MATTE_ROLE_##role,
  MATTE_ARGUMENT_ROLES(MATTE_CATALOGUE_ROLE)
#undef MATTE_CATALOGUE_ROLE
};
enum class Form { kPositional = MATTE_FORM_POSITIONAL, kOptional, kKeyword };

// The role's name: "SOURCE_MASK".
inline std::string_view role_name(Role role) {
  constexpr std::string_view names[] = {
#define MATTE_CATALOGUE_ROLE_NAME(role) #role,
      MATTE_ARGUMENT_ROLES(MATTE_CATALOGUE_ROLE_NAME)
#undef MATTE_CATALOGUE_ROLE_NAME
  };
  return names[int(role)];
}

// One argument of an export.
struct Argument {
  std::string_view export_constant;  // MASK_BLUR
  std::string_view c_name;           // sourceMask
  std::string_view keyword;          // source_mask
  Role role;
  Form form;
  long long low, high;  // the range of a number
  long long fallback;   // the default of an argument that is not positional
  std::string_view help;

  constexpr bool is_buffer() const { return role <= Role::kRESULT; }
  constexpr bool has_default() const { return form != Form::kPositional; }
  // A buffer the call changes.
  constexpr bool is_changed() const {
    return role == Role::kDESTINATION_MASK || role == Role::kDESTINATION_PICTURE ||
           role == Role::kDESTINATION_IMAGE || role == Role::kCOVERAGE;
  }
};

#define MATTE_CATALOGUE_ARGUMENT(constant, c_name, keyword, role, form, low, high, fallback, help) \
  Argument{#constant, #c_name, #keyword, Role::k##role, Form(MATTE_FORM_##form),                   \
           low,       high,    fallback, help},
inline constexpr Argument kArguments[] = {MATTE_ARGUMENTS(MATTE_CATALOGUE_ARGUMENT)};
#undef MATTE_CATALOGUE_ARGUMENT

// What each result byte of an export is made from (exports.h says more).
enum class Reach { kPIXEL, kOFFSET, kWHOLE };

struct Export {
  std::string_view name;        // MaskOp
  std::string_view constant;    // MASK_OP
  std::string_view short_name;  // op; the tool writes '_' as '-'
  int function;                 // the function number of its reports
  int lock_detail;              // MATTE_NO_DETAIL when it never reports that failure
  int memory_detail;
  int buffer_detail;
  Reach reach;
  std::string_view summary;                    // one line
  std::string_view rule;                       // the exact rule
  std::size_t first_argument, argument_count;  // its rows of kArguments

  std::span<const Argument> arguments() const {
    return std::span(kArguments).subspan(first_argument, argument_count);
  }
  // Its argument of that keyword, or null.
  const Argument* argument(std::string_view keyword) const {
    for (const Argument& entry : arguments())
      if (entry.keyword == keyword) return &entry;
    return nullptr;
  }
  // Whether it places one buffer on another at an offset (dx, dy): then any sizes go together.
  bool takes_offset() const { return argument("dx") != nullptr; }
};

// Where the rows of an export's arguments start in kArguments, and how many there are; every
// export has its rows together, in its C order.
constexpr std::size_t first_argument_of(std::string_view constant) {
  std::size_t i = 0;
  while (i < std::size(kArguments) && kArguments[i].export_constant != constant)
    ++i;
  return i;
}
constexpr std::size_t argument_count_of(std::string_view constant) {
  std::size_t i = first_argument_of(constant), count = 0;
  while (i + count < std::size(kArguments) && kArguments[i + count].export_constant == constant)
    ++count;
  return count;
}

#define MATTE_CATALOGUE_EXPORT(name, constant, short_name, function, lock, memory, buffer, reach, \
                               summary, rule)                                                     \
  Export{#name,                                                                                   \
         #constant,                                                                               \
         #short_name,                                                                             \
         function,                                                                                \
         lock,                                                                                    \
         memory,                                                                                  \
         buffer,                                                                                  \
         Reach::k##reach,                                                                         \
         summary,                                                                                 \
         rule,                                                                                    \
         first_argument_of(#constant),                                                            \
         argument_count_of(#constant)},
inline constexpr Export kExports[] = {MATTE_EXPORTS(MATTE_CATALOGUE_EXPORT)};
#undef MATTE_CATALOGUE_EXPORT

// Every argument row belongs to an export, and each export's rows stand together.
constexpr bool arguments_grouped() {
  std::size_t total = 0;
  for (const Export& entry : kExports) {
    for (std::size_t i = entry.first_argument + entry.argument_count; i < std::size(kArguments);
         ++i)
      if (kArguments[i].export_constant == entry.constant) return false;
    total += entry.argument_count;
  }
  return total == std::size(kArguments);
}
static_assert(arguments_grouped(), "an argument row names no export, or stands apart");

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

// Other names a mode answers to.
struct Alias {
  std::string_view name;
  int code;
};
#define MATTE_CATALOGUE_ALIAS(name, code) Alias{#name, code},
inline constexpr Alias kBlurModeAliases[] = {MATTE_BLUR_MODE_ALIASES(MATTE_CATALOGUE_ALIAS)};
#undef MATTE_CATALOGUE_ALIAS

inline constexpr int kMaxBlurRadius = MATTE_BLUR_MAX_RADIUS;

// The codes an operator or a mode argument takes are the codes of its names.
constexpr bool named_ranges_match() {
  for (const Argument& entry : kArguments) {
    if (entry.role == Role::kOPERATOR &&
        (entry.low != 0 || entry.high != static_cast<long long>(std::size(kMaskOperators)) - 1))
      return false;
    if (entry.role == Role::kBLUR_MODE &&
        (entry.low != 0 || entry.high != static_cast<long long>(std::size(kBlurModes)) - 1))
      return false;
  }
  return true;
}
static_assert(named_ranges_match(), "an operator or mode row's range is not its names' codes");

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
// The export a catalogue row names; it exists (the tables come from one header).
inline const Export& export_named(std::string_view name) {
  const Export* found = find_export(name);
  return found ? *found : kExports[0];
}

// Whether `name` spells the catalogue name `entry`: the letters in any case, '-' and '_' being
// the same letter. Every front end reads operator and mode names so.
inline bool spells(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '-') c = '_';
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != entry[i]) return false;
  }
  return true;
}

// The operator or mode of that name; nothing when unknown.
inline std::optional<int> code_of(std::span<const NamedCode> table, std::string_view name) {
  for (const NamedCode& entry : table)
    if (spells(entry.name, name)) return entry.code;
  if (table.data() == kBlurModes)
    for (const Alias& alias : kBlurModeAliases)
      if (spells(alias.name, name)) return alias.code;
  return std::nullopt;
}

// "pixel", "offset" or "whole".
inline std::string_view reach_name(Reach reach) {
  return reach == Reach::kPIXEL ? "pixel" : reach == Reach::kOFFSET ? "offset" : "whole";
}

// The table of names an argument of that role takes (empty for the others).
inline std::span<const NamedCode> names_for(Role role) {
  if (role == Role::kOPERATOR) return kMaskOperators;
  if (role == Role::kBLUR_MODE) return kBlurModes;
  return {};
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

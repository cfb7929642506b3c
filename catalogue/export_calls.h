// Every export called from a list of argument values in its C order, for the front ends'
// generic forms of the exports whose arguments are masks, numbers and tables only (the tool's
// subcommand and the Python function a new export gets from its catalogue rows alone). Each
// value is an intptr_t: a buffer handle, a number, or a pointer (a table's bytes).
#pragma once

#include <matte/matte.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "catalogue/export_catalogue.h"

namespace matte::catalogue {

namespace detail {

template <typename T>
T argument_as(intptr_t value) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(value);
  else
    return static_cast<T>(value);
}

template <typename... Arguments, std::size_t... I>
int call_with(int (*function)(Arguments...) noexcept, std::span<const intptr_t> values,
              std::index_sequence<I...>) {
  return function(argument_as<Arguments>(values[I])...);
}

template <typename... Arguments>
constexpr std::size_t arity(int (*)(Arguments...) noexcept) {
  return sizeof...(Arguments);
}

}  // namespace detail

// An export and the call of it from its values.
struct ExportCall {
  std::string_view name;
  int (*call)(std::span<const intptr_t> values);
};

// The prototype in matte.h and the catalogue's rows take as many arguments, for every export.
#define MATTE_CATALOGUE_ARITY(name, constant, ...)                      \
  static_assert(detail::arity(&::name) == argument_count_of(#constant), \
                #name "'s prototype and its catalogue rows differ in arguments");
MATTE_EXPORTS(MATTE_CATALOGUE_ARITY)
#undef MATTE_CATALOGUE_ARITY

#define MATTE_CATALOGUE_CALL(name, ...)                                                      \
  ExportCall{#name, [](std::span<const intptr_t> values) {                                   \
               return detail::call_with(&::name, values,                                     \
                                        std::make_index_sequence<detail::arity(&::name)>{}); \
             }},
inline constexpr ExportCall kExportCalls[] = {MATTE_EXPORTS(MATTE_CATALOGUE_CALL)};
#undef MATTE_CATALOGUE_CALL

// Calls the export of that name with `values`, one per argument in its C order (as many as its
// rows); 0 when there is no such export.
inline int call_export(std::string_view name, std::span<const intptr_t> values) {
  const Export* exported = find_export(name);
  if (!exported || values.size() != exported->argument_count) return 0;
  for (const ExportCall& entry : kExportCalls)
    if (entry.name == name) return entry.call(values);
  return 0;
}

// Whether the generic forms can run the export: its buffers are masks (one of them changed),
// the rest numbers, flags, named codes or a table.
inline bool has_generic_form(const Export& exported) {
  int changed = 0;
  for (const Argument& argument : exported.arguments()) {
    switch (argument.role) {
      case Role::kSOURCE_MASK:
      case Role::kINT:
      case Role::kFLAG:
      case Role::kOPERATOR:
      case Role::kBLUR_MODE:
      case Role::kTABLE:
        break;
      case Role::kDESTINATION_MASK:
        ++changed;
        break;
      default:
        return false;
    }
  }
  return changed == 1;
}

}  // namespace matte::catalogue

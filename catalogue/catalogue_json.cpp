// Writes the export catalogue as JSON, for front ends that do not read C++ (a build step makes
// catalogue/exports.json in the build tree): every export with its codes, summary, rule and
// arguments, the operators, the modes and their older names, and the blur's radius limit.
//
//     catalogue_json OUTPUT
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "catalogue/export_catalogue.h"

namespace {

using namespace matte::catalogue;

// Gives the text as a quoted JSON string, with a backslash put before each quote or backslash: a"b
// becomes "a\"b".
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The last branch takes whatever is neither of the first two, so a form added to the enum would
// read as "keyword" until it gets its own case here.
std::string form_name(Form form) {
  return form == Form::kPositional ? "positional"
         : form == Form::kOptional ? "optional"
                                   : "keyword";
}

// A length of 1 means that only the opening bracket is there, so the first entry gets no comma
// before it and each later one does. The closing indent fits a key at the top level of the
// document.
std::string named_codes(std::span<const NamedCode> table) {
  std::string out = "[";
  for (const NamedCode& entry : table)
    out += std::string(out.size() > 1 ? ",\n    " : "\n    ") +
           "{\"name\": " + json_string(entry.name) +
           ", \"constant\": " + json_string(entry.constant) +
           ", \"code\": " + std::to_string(entry.code) + ", \"rule\": " + json_string(entry.rule) +
           "}";
  return out + "\n  ]";
}

std::string catalogue_json() {
  std::string out = "{\n  \"exports\": [";
  for (const Export& entry : kExports) {
    // The first entry is known by its address, which works because the loop binds a reference; a
    // copy would never compare equal, and a comma would come before the first entry.
    out += std::string(&entry == kExports ? "\n" : ",\n") +
           "    {\"name\": " + json_string(entry.name) +
           ", \"constant\": " + json_string(entry.constant) +
           ", \"short_name\": " + json_string(entry.short_name) +
           ", \"function\": " + std::to_string(entry.function) +
           ", \"lock_detail\": " + std::to_string(entry.lock_detail) +
           ", \"memory_detail\": " + std::to_string(entry.memory_detail) +
           ", \"buffer_detail\": " + std::to_string(entry.buffer_detail) +
           ", \"reach\": " + json_string(reach_name(entry.reach)) +
           ",\n     \"summary\": " + json_string(entry.summary) +
           ",\n     \"rule\": " + json_string(entry.rule) + ",\n     \"arguments\": [";
    // Each call of arguments() views the same rows of the static table, so the address test holds
    // across calls. An export without arguments leaves an empty array, and a positional argument's
    // default is written as null.
    for (const Argument& argument : entry.arguments())
      out += std::string(&argument == entry.arguments().data() ? "\n" : ",\n") +
             "       {\"c_name\": " + json_string(argument.c_name) +
             ", \"keyword\": " + json_string(argument.keyword) +
             ", \"role\": " + json_string(role_name(argument.role)) +
             ", \"form\": " + json_string(form_name(argument.form)) +
             ", \"low\": " + std::to_string(argument.low) +
             ", \"high\": " + std::to_string(argument.high) + ", \"default\": " +
             (argument.has_default() ? std::to_string(argument.fallback) : "null") +
             ", \"help\": " + json_string(argument.help) + "}";
    out += "]}";
  }
  out += "\n  ],\n  \"operators\": " + named_codes(kMaskOperators) +
         ",\n  \"blur_modes\": " + named_codes(kBlurModes) + ",\n  \"blur_mode_aliases\": {";
  // Aliases become the keys of one object, each giving its mode's code, so their names must
  // differ.
  for (const Alias& alias : kBlurModeAliases)
    out += std::string(&alias == kBlurModeAliases ? "" : ", ") + json_string(alias.name) + ": " +
           std::to_string(alias.code);
  return out + "},\n  \"max_blur_radius\": " + std::to_string(kMaxBlurRadius) + "\n}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: catalogue_json OUTPUT\n", stderr);
    return 2;
  }
  // The temporary stream is flushed and closed at the end of this statement. Binary mode keeps
  // each newline a single byte on every platform.
  std::ofstream(argv[1], std::ios::binary) << catalogue_json();
  return 0;
}

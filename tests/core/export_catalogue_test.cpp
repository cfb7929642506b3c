// The export catalogue's reading of error service records: which export a report came from and
// what its detail code means to that export, and the operator and mode names.
#include <gtest/gtest.h>

#include <string>

#include <matte/matte.h>
#include "catalogue/export_catalogue.h"

namespace matte::catalogue {
namespace {

// Puts the catalogue's lookups through fixed tables and literal names, then walks the whole
// catalogue for rules that hold across it. Each row here is one report: the name of the export
// that was called, the function number and detail code that came back, and the failure and message
// read_report must make of them. The name and the number are separate inputs because a report can
// carry the number of another export that the called one used. The tests share no mutable state,
// so they can run in any order.
struct ReportCase {
  const char* called;
  int function;
  int detail;
  Failure failure;
  const char* text;
};

TEST(ExportCatalogue, ReadsEachDetailCodeAsItsExportMeansIt) {
  // A detail code has no meaning by itself: detail 0 reads as a lock failure for MaskMap, as out
  // of memory for ApplyPaletteEx and as unknown for MaskOp.
  const ReportCase cases[] = {
      {"MaskOp", 2, 1, Failure::kLock, "lock failure (function 2, detail 1)"},
      {"MaskOp", 2, 0, Failure::kUnknown, "unknown failure (function 2, detail 0)"},
      {"MaskMap", 11, 0, Failure::kLock, "lock failure (function 11, detail 0)"},
      {"ApplyPalette", 0, 0, Failure::kLock, "lock failure (function 0, detail 0)"},
      {"ApplyPaletteEx", 1, 0, Failure::kMemory, "out of memory (function 1, detail 0)"},
      {"MergeImage2", 14, 1, Failure::kUnknown, "unknown failure (function 14, detail 1)"},
      {"MergeImageEx", 15, 0, Failure::kMemory, "out of memory (function 15, detail 0)"},
      {"MergeImageEx", 15, 1, Failure::kUnknown, "unknown failure (function 15, detail 1)"},
      {"MaskBlur", 12, 1, Failure::kLockOrBuffer,
       "lock or buffer creation failure (function 12, detail 1)"},
      {"MaskBlur", 12, 0, Failure::kMemory, "out of memory (function 12, detail 0)"},
      {"MaskEqualize", 6, 1, Failure::kLock, "lock failure (function 6, detail 1)"},
      {"MaskAndEx", 7, 0, Failure::kMemory, "out of memory (function 7, detail 0)"},
      // Reports of the exports the blur calls, under their own numbers.
      {"MaskBlur", 3, 1, Failure::kLock,
       "lock failure in MaskAddEx, which it called (function 3, detail 1)"},
      {"MaskBlur", 2, 1, Failure::kLock,
       "lock failure in MaskOp, which it called (function 2, detail 1)"},
      // A shared number names both exports; the detail means what it means to either.
      {"MaskBlur", 7, 0, Failure::kMemory,
       "out of memory in MaskThresh or MaskAndEx, which it called (function 7, detail 0)"},
      {"MaskBlur", 99, 1, Failure::kUnknown,
       "unknown failure in function 99, which it called (function 99, detail 1)"},
  };
  for (const auto& c : cases) {
    // For MaskBlur with function 3, the number is not its own 12, so the text names MaskAddEx as
    // the export it called. Function 99 matches no export, so the number itself stands in the text
    // and the failure is unknown.
    const Reading reading = read_report(c.called, c.function, c.detail);
    EXPECT_EQ(reading.failure, c.failure) << c.called << " " << c.function << "/" << c.detail;
    EXPECT_EQ(reading.text, c.text);
  }
}

TEST(ExportCatalogue, FindsExportsByEitherName) {
  // Must be an ASSERT, since the next line dereferences the result.
  ASSERT_NE(find_export("MergeImageEx"), nullptr);
  EXPECT_EQ(find_export("MergeImageEx")->short_name, "merge_at");
  // Compares pointers: both lookups must lead to the same catalogue entry, not to two equal ones.
  EXPECT_EQ(find_short_name("merge_at"), find_export("MergeImageEx"));
  // Each lookup takes only its own kind of name, so a caller accepting both kinds has to try both.
  EXPECT_EQ(find_export("merge_at"), nullptr);
  EXPECT_EQ(find_short_name("MergeImageEx"), nullptr);
  EXPECT_EQ(find_export("MaskOpX"), nullptr);
}

TEST(ExportCatalogue, NamesOperatorsAndModesWithEitherSeparatorInAnyCase) {
  EXPECT_EQ(code_of(kMaskOperators, "multiply_inverse"), MATTE_OP_MULTIPLY_INVERSE);
  EXPECT_EQ(code_of(kMaskOperators, "multiply-inverse"), MATTE_OP_MULTIPLY_INVERSE);
  EXPECT_EQ(code_of(kMaskOperators, "Multiply-Inverse"), MATTE_OP_MULTIPLY_INVERSE);
  EXPECT_EQ(code_of(kMaskOperators, "MULTIPLY"), MATTE_OP_MULTIPLY);
  EXPECT_EQ(code_of(kMaskOperators, "clear-covered"), MATTE_OP_CLEAR_COVERED);
  EXPECT_EQ(code_of(kMaskOperators, "multiply"), MATTE_OP_MULTIPLY);
  // A name must match in full: neither a prefix nor a trailing separator is accepted.
  EXPECT_FALSE(code_of(kMaskOperators, "multipl").has_value());
  EXPECT_FALSE(code_of(kMaskOperators, "multiply_").has_value());
  EXPECT_EQ(code_of(kBlurModes, "maximum"), MATTE_BLUR_MAXIMUM);
  EXPECT_EQ(code_of(kBlurModes, "MAX"), MATTE_BLUR_MAXIMUM);  // the older names
  EXPECT_EQ(code_of(kBlurModes, "none"), MATTE_BLUR_PLAIN);
  EXPECT_FALSE(code_of(kMaskOperators, "none").has_value());  // a mode's alias only
  // Only the main names are listed; aliases such as "none" and "max" resolve through code_of but
  // do not appear.
  EXPECT_EQ(names_of(kBlurModes), "product maximum plain");
  // Takes the entries at indexes 3 and 4, so this also pins their place in the table. The '-' goes
  // inside a name, while a space still parts the names.
  EXPECT_EQ(names_of(std::span(kMaskOperators).subspan(3, 2), '-'), "multiply multiply-inverse");
}

// Every export's rows: its arguments in its C order, the keywords the front ends spell, and a
// default exactly where the argument is not positional.
TEST(ExportCatalogue, EveryExportHasItsArgumentsInCOrder) {
  // Joins the keywords into one string so that a missing, extra or swapped argument fails a single
  // comparison.
  const auto keywords = [](const Export& entry) {
    std::string text;
    for (const Argument& argument : entry.arguments())
      text.append(text.empty() ? "" : " ").append(argument.keyword);
    return text;
  };
  EXPECT_EQ(keywords(*find_export("MaskBlur")), "mask radius mode result crop");
  EXPECT_EQ(keywords(*find_export("ApplyPaletteEx")), "image palette dx dy indices");
  EXPECT_EQ(keywords(*find_export("MergeImageEx")),
            "source_mask source destination_mask destination dx dy threshold saturate");
  EXPECT_EQ(find_export("MaskBlur")->argument("radius")->high, MATTE_BLUR_MAX_RADIUS);
  EXPECT_EQ(find_export("MaskBlur")->argument("mode")->fallback, MATTE_BLUR_PLAIN);
  EXPECT_EQ(find_export("MaskThresh")->argument("threshold")->fallback, 128);
  for (const Export& entry : kExports)
    for (const Argument& argument : entry.arguments()) {
      SCOPED_TRACE(std::string(entry.name) + " " + std::string(argument.keyword));
      EXPECT_LE(argument.low, argument.high);
      // The bounds are inclusive, so a default may equal either end. An argument without a default
      // has its fallback left unchecked.
      if (argument.has_default() && !argument.is_buffer()) {
        EXPECT_GE(argument.fallback, argument.low);
        EXPECT_LE(argument.fallback, argument.high);
      }
      EXPECT_FALSE(argument.is_buffer() && argument.has_default());
    }
}

}  // namespace
}  // namespace matte::catalogue

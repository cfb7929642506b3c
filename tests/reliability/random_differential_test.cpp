// The seeded random differential test: every export called many times with random arguments on
// random masks and images (sizes from 1 x 1 up, odd widths, bytes weighted toward 0 and 255) under
// random tilings, each call's result code, output buffers and service bookkeeping folded into one
// checksum per export, next to the same fold of what the reference models (tests/reference/)
// give for the same case. The two checksums are compared after every case, so the test stops at
// the first case on which the library and the model part and prints it.
//
// Each case is made from the seed, the export and its number alone, so any one can be made again:
//   MATTE_DIFFERENTIAL_CASE=MaskAddEx:41  runs only that case and prints it whole (the inputs'
//                                         bytes, the library's and the model's outputs);
//   MATTE_DIFFERENTIAL_CASES=n            cases per export (the build runs fewer under memcheck);
//   MATTE_DIFFERENTIAL_SEED=s             another seed than the fixed one.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <matte/matte.h>
#include "catalogue/export_catalogue.h"
#include "services/memory/memory_services.h"
#include "tests/reference/models.h"
#include "tests/reference/tiled_exports.h"
#include "tests/support/service_fixture.h"

namespace matte::testing {
namespace {

using reference::Image;

constexpr uint32_t kDefaultSeed = 20261226;
constexpr int kDefaultCases = 1000;

// A number from the environment, or `fallback` when the variable is unset or not a number.
long environment_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' ? value : fallback;
}

// FNV-1a over 32 bits.
class Checksum {
 public:
  void fold(const Bytes& bytes) {
    for (const uint8_t b : bytes) {
      hash_ ^= b;
      hash_ *= 16777619u;
    }
  }
  uint32_t value() const { return hash_; }

 private:
  uint32_t hash_ = 2166136261u;
};

// The random choices of one case.
class Chooser {
 public:
  explicit Chooser(uint32_t seed) : random_(seed) {}

  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(int percent) { return between(0, 99) < percent; }
  // A buffer side: 1 often, otherwise small, odd or even.
  int side() { return chance(15) ? 1 : between(1, 37); }
  // The cells of a w x h buffer: the service's default, tiny cells, any size up to a little past
  // the buffer, or row strips.
  Tiling tiling(int width, int height) {
    switch (between(0, 3)) {
      case 0:
        return {0, 0};
      case 1:
        return {between(1, 3), between(1, 3)};
      case 2:
        return {between(1, width + 2), between(1, height + 2)};
      default:
        return {width, between(1, height)};
    }
  }
  // An offset that places a `size` side against an `other` side: mostly where they meet or just
  // miss, now and then one at the end of int's range.
  int offset(int size, int other) {
    if (chance(3)) {
      static constexpr int kFar[] = {INT_MIN, INT_MIN + 1, -(1 << 30), 1 << 30, INT_MAX};
      return kFar[between(0, 4)];
    }
    return between(-size - 2, other + 2);
  }
  // Any int, with the small ones and the ends of the range often.
  int any_int(int low, int high) {
    if (chance(5)) return chance(50) ? INT_MIN : INT_MAX;
    return between(low, high);
  }
  Image image(int width, int height, int bytes_per_pixel = 1) {
    return Image(width, height,
                 random_bytes(std::size_t(width) * height * bytes_per_pixel, uint32_t(random_())),
                 bytes_per_pixel);
  }
  Bytes table() { return random_bytes(256 * 3, uint32_t(random_())); }

 private:
  std::mt19937 random_;
};

std::string describe_tiling(Tiling tiling) {
  return tiling.cell_width > 0 ? "cells " + tiling.name() : "default cells";
}

std::string describe_bytes(const Bytes& bytes, int row_bytes) {
  std::ostringstream out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % std::size_t(row_bytes) == 0 ? "\n    " : " ") << int(bytes[i]);
  }
  return out.str();
}

void append_int(Bytes& record, long long value) {
  for (int b = 0; b < 8; ++b)
    record.push_back(uint8_t(uint64_t(value) >> (8 * b)));
}

// One call of an export: its arguments as made in the service and described, and the records of
// what the library did and what the model says it should have done.
class Trial {
 public:
  BufferHandle buffer(const std::string& name, const Image& image, Tiling tiling) {
    const BufferHandle handle =
        make_buffer(image.width, image.height, image.bytes, image.bytes_per_pixel * 8, tiling);
    ++made_;
    add_argument(name + " " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                 (image.bytes_per_pixel == 3 ? " 24-bit" : " 8-bit") + ", " +
                 describe_tiling(tiling));
    inputs_.push_back({name, image});
    return handle;
  }
  void argument(const std::string& name, long long value) {
    add_argument(name + " " + std::to_string(value));
  }
  void note(const std::string& text) { add_argument(text); }
  void table_argument(const std::string& name, const Bytes& table) {
    add_argument(name + " (" + std::to_string(table.size()) + " bytes)");
    tables_.push_back({name, Image(int(table.size()), 1, table)});
  }

  // The export's result against the model's.
  void result(int library, int model) {
    mark("result");
    append_int(library_, library);
    append_int(model_, model);
  }
  // A buffer the call changed or made, against the model's image of it.
  void output(const std::string& name, BufferHandle buffer, const Image& expected) {
    mark(name, expected.bytes_per_pixel, expected.width);
    int width = 0, height = 0, bytes_per_pixel = 0;
    const bool known = buffer != 0 && GetBufferSize(buffer, &width, &height, &bytes_per_pixel) == 1;
    append_int(library_, known ? width : -1);
    append_int(library_, known ? height : -1);
    if (known) {
      const Bytes bytes = read_buffer(buffer);
      library_.insert(library_.end(), bytes.begin(), bytes.end());
      library_images_.push_back({name, Image(width, height, bytes, bytes_per_pixel)});
    }
    append_int(model_, expected.width);
    append_int(model_, expected.height);
    model_.insert(model_.end(), expected.bytes.begin(), expected.bytes.end());
    model_images_.push_back({name, expected});
  }
  // The call leaves `count` buffers more (fewer when negative) than it was handed.
  void expect_new_buffers(int count) { new_buffers_ = count; }
  // The call released every lock it took and left the buffers expected.
  void bookkeeping() {
    mark("held locks and live buffers");
    append_int(library_, MemHeldLockCount());
    append_int(library_, MemLiveBufferCount());
    append_int(model_, 0);
    append_int(model_, made_ + new_buffers_);
  }

  const Bytes& library() const { return library_; }
  const Bytes& model() const { return model_; }

  std::string describe(bool whole) const {
    std::string text = "(" + arguments_ + ")";
    if (!whole) return text;
    const auto dump = [&](const char* heading, const std::vector<Named>& images) {
      for (const Named& named : images) {
        text += "\n  " + std::string(heading) + named.name + ":" +
                describe_bytes(named.image.bytes,
                               std::max(1, named.image.width * named.image.bytes_per_pixel));
      }
    };
    dump("input ", inputs_);
    dump("input ", tables_);
    dump("library's ", library_images_);
    dump("model's ", model_images_);
    return text;
  }
  // Where the two records first part, by the part of the record it falls in.
  std::string first_difference() const {
    std::size_t k = 0;
    while (k < library_.size() && k < model_.size() && library_[k] == model_[k])
      ++k;
    const Mark* part = nullptr;
    for (const Mark& mark : marks_)
      if (mark.offset <= k) part = &mark;
    std::ostringstream out;
    out << "first difference in " << (part ? part->name : "?");
    // An output's record is its width and height (8 bytes each), then its pixels.
    const std::size_t at = part ? k - part->offset : k;
    if (part && part->width > 0 && at >= 16) {
      const std::size_t row = std::size_t(part->width) * part->bytes_per_pixel;
      out << " at pixel (" << (at - 16) % row / part->bytes_per_pixel << ", " << (at - 16) / row
          << ") byte " << (at - 16) % part->bytes_per_pixel;
    } else {
      out << " at record byte " << at;
    }
    if (k < library_.size() && k < model_.size())
      out << ": library " << int(library_[k]) << ", model " << int(model_[k]);
    else
      out << ": one record ends (library " << library_.size() << " bytes, model " << model_.size()
          << ")";
    return out.str();
  }

 private:
  struct Named {
    std::string name;
    Image image;
  };
  void add_argument(const std::string& text) {
    arguments_ += (arguments_.empty() ? "" : "; ") + text;
  }
  // Both records are kept aligned part by part: each part starts at the same offset in both as
  // long as they agree, which is all a difference is looked up by.
  struct Mark {
    std::string name;
    std::size_t offset;
    int bytes_per_pixel;
    int width;  // of the model's image; 0 for a part that is not one
  };
  void mark(const std::string& name, int bytes_per_pixel = 1, int width = 0) {
    marks_.push_back({name, library_.size(), bytes_per_pixel, width});
  }

  int made_ = 0;
  int new_buffers_ = 0;
  std::string arguments_;
  std::vector<Named> inputs_, tables_, library_images_, model_images_;
  std::vector<Mark> marks_;
  Bytes library_, model_;
};

// Each export's random case: makes its inputs, calls it, and records the outcome with the model's.
using MakeCase = void (*)(Chooser&, Trial&);

struct Subject {
  const char* name;
  MakeCase run;
};

// A mask and a second one of the same size.
struct MaskPair {
  Image source, destination;
};
MaskPair mask_pair(Chooser& choose) {
  const int w = choose.side(), h = choose.side();
  return {choose.image(w, h), choose.image(w, h)};
}

void mask_op_case(Chooser& choose, Trial& trial) {
  const MaskPair masks = mask_pair(choose);
  const BufferHandle source =
      trial.buffer("source", masks.source, choose.tiling(masks.source.width, masks.source.height));
  const BufferHandle destination = trial.buffer(
      "destination", masks.destination, choose.tiling(masks.source.width, masks.source.height));
  const unsigned op =
      choose.chance(5) ? unsigned(choose.any_int(0, 1000)) : choose.between(0, MATTE_OP_COUNT + 1);
  trial.argument("op", op);
  Image expected = masks.destination;
  for (std::size_t i = 0; i < expected.bytes.size(); ++i)
    expected.bytes[i] = uint8_t(reference::mask_op(op, expected.bytes[i], masks.source.bytes[i]));
  trial.result(MaskOp(source, destination, op), 1);
  trial.output("destination", destination, expected);
  trial.output("source", source, masks.source);
}

// The exports that change one mask byte by byte: the call and the new value of each byte.
template <typename Call, typename Rule>
void one_mask_case(Chooser& choose, Trial& trial, Call call, Rule rule) {
  const int w = choose.side(), h = choose.side();
  const Image mask = choose.image(w, h);
  const BufferHandle handle = trial.buffer("mask", mask, choose.tiling(w, h));
  Image expected = mask;
  for (uint8_t& v : expected.bytes)
    v = uint8_t(rule(v));
  trial.result(call(handle), 1);
  trial.output("mask", handle, expected);
}

void mask_invert_case(Chooser& choose, Trial& trial) {
  one_mask_case(choose, trial, MaskInvert, reference::invert);
}

void mask_thresh_case(Chooser& choose, Trial& trial) {
  const int threshold = choose.any_int(-3, 260);
  trial.argument("threshold", threshold);
  one_mask_case(
      choose, trial, [&](BufferHandle m) { return MaskThresh(m, threshold); },
      [&](int v) { return reference::threshold(v, threshold); });
}

void mask_map_case(Chooser& choose, Trial& trial) {
  Bytes table = choose.table();
  table.resize(256);
  trial.table_argument("table", table);
  one_mask_case(
      choose, trial, [&](BufferHandle m) { return MaskMap(m, table.data()); },
      [&](int v) { return table[std::size_t(v)]; });
}

void mask_equalize_case(Chooser& choose, Trial& trial) {
  const int w = choose.side(), h = choose.side();
  const Image mask = choose.image(w, h);
  const BufferHandle handle = trial.buffer("mask", mask, choose.tiling(w, h));
  trial.result(MaskEqualize(handle), 1);
  trial.output("mask", handle, reference::equalize(mask));
}

void mask_fill_case(Chooser& choose, Trial& trial) {
  const MaskPair masks = mask_pair(choose);
  const int w = masks.source.width, h = masks.source.height;
  const BufferHandle source = trial.buffer("source", masks.source, choose.tiling(w, h));
  const BufferHandle destination =
      trial.buffer("destination", masks.destination, choose.tiling(w, h));
  const int level = choose.any_int(-10, 600);
  trial.argument("level", level);
  Image expected = masks.destination;
  for (std::size_t i = 0; i < expected.bytes.size(); ++i)
    expected.bytes[i] = uint8_t(reference::fill(expected.bytes[i], masks.source.bytes[i], level));
  trial.result(MaskFill(source, destination, level), 1);
  trial.output("destination", destination, expected);
  trial.output("source", source, masks.source);
}

// One of the six tiled combinations, in a mode of the table's.
template <reference::Tiled kWhich>
void tiled_case(Chooser& choose, Trial& trial) {
  const std::vector<reference::TiledExport> modes = reference::tiled_exports_of({kWhich});
  const reference::TiledExport& chosen =
      modes[std::size_t(choose.between(0, int(modes.size()) - 1))];
  const int sw = choose.side(), sh = choose.side();
  const int dw = choose.side(), dh = choose.side();
  const Image source_image = choose.image(sw, sh), destination_image = choose.image(dw, dh);
  const BufferHandle source = trial.buffer("source", source_image, choose.tiling(sw, sh));
  const BufferHandle destination =
      trial.buffer("destination", destination_image, choose.tiling(dw, dh));
  // The offset add, subtract and difference place the source on the destination; the others
  // read the source at the destination's position moved by the offset.
  const bool placed = reference::places_source(kWhich);
  const int dx = placed ? choose.offset(sw, dw) : choose.offset(dw, sw);
  const int dy = placed ? choose.offset(sh, dh) : choose.offset(dh, sh);
  trial.argument("dx", dx);
  trial.argument("dy", dy);
  trial.argument("mode", chosen.mode);
  trial.result(reference::call(chosen, source, destination, dx, dy), 1);
  trial.output(
      "destination", destination,
      reference::tiled_combine(kWhich, chosen.mode != 0, source_image, destination_image, dx, dy));
  trial.output("source", source, source_image);
}

void mask_blur_case(Chooser& choose, Trial& trial) {
  const int w = choose.side(), h = choose.side();
  const Image source_image = choose.image(w, h);
  const BufferHandle source = trial.buffer("source", source_image, choose.tiling(w, h));
  // The buffers the blur makes take the service's default cells.
  const Tiling made_cells = choose.tiling(w + 8, h + 8);
  if (made_cells.cell_width > 0)
    MemSetDefaultCellSize(made_cells.cell_width, made_cells.cell_height);
  trial.note("new buffers with " + describe_tiling(made_cells));
  const int radius =
      choose.chance(10) ? choose.between(0, 3 * std::max(w, h) + 5) : choose.between(0, 6);
  const int mode = choose.chance(10) ? choose.any_int(-5, 5)
                                     : choose.between(0, int(std::size(catalogue::kBlurModes)) - 1);
  const int crop = choose.chance(10) ? choose.any_int(-5, 5) : choose.between(0, 1);
  trial.argument("radius", radius);
  trial.argument("mode", mode);
  trial.argument("crop", crop);
  // The slot holds 0 or a buffer the call takes over.
  BufferHandle slot = 0;
  const bool taken_over = choose.chance(30);
  if (taken_over) slot = trial.buffer("slot's buffer", choose.image(2, 3), {0, 0});
  const Image enlarged = reference::blur(source_image, radius);
  trial.result(MaskBlur(source, radius, mode, &slot, crop), 1);
  trial.output("result", slot, reference::blur_result(source_image, enlarged, radius, mode, crop));
  trial.output("source", source, source_image);
  // The enlarged mask is destroyed; the result replaces the slot's buffer, if there was one.
  trial.expect_new_buffers(taken_over ? 0 : 1);
}

void apply_palette_case(Chooser& choose, Trial& trial) {
  const int w = choose.side(), h = choose.side();
  const Image image = choose.image(w, h, 3), indices_image = choose.image(w, h);
  const BufferHandle target = trial.buffer("image", image, choose.tiling(w, h));
  const BufferHandle indices = trial.buffer("indices", indices_image, choose.tiling(w, h));
  const Bytes palette = choose.table();
  trial.table_argument("palette", palette);
  trial.result(ApplyPalette(target, palette.data(), indices), 1);
  trial.output("image", target, reference::paint(image, indices_image, palette.data()));
  trial.output("indices", indices, indices_image);
}

void apply_palette_ex_case(Chooser& choose, Trial& trial) {
  const int w = choose.side(), h = choose.side();
  const int iw = choose.side(), ih = choose.side();
  const Image image = choose.image(w, h, 3), indices_image = choose.image(iw, ih);
  const BufferHandle target = trial.buffer("image", image, choose.tiling(w, h));
  const BufferHandle indices = trial.buffer("indices", indices_image, choose.tiling(iw, ih));
  const Bytes palette = choose.table();
  trial.table_argument("palette", palette);
  const int dx = choose.offset(iw, w), dy = choose.offset(ih, h);
  trial.argument("dx", dx);
  trial.argument("dy", dy);
  trial.result(ApplyPaletteEx(target, palette.data(), dx, dy, indices), 1);
  trial.output("image", target, reference::paint(image, indices_image, palette.data(), dx, dy));
  trial.output("indices", indices, indices_image);
}

// MergeImage (no destination mask) and MergeImage2, on 8-bit buffers or 24-bit images.
template <bool kWithDestinationMask>
void merge_image_case(Chooser& choose, Trial& trial) {
  const int w = choose.side(), h = choose.side();
  const int bytes = choose.chance(30) ? 1 : 3;
  const Image source_image = choose.image(w, h, bytes),
              destination_image = choose.image(w, h, bytes);
  const Image mask_image = choose.image(w, h), destination_mask_image = choose.image(w, h);
  const BufferHandle source = trial.buffer("source", source_image, choose.tiling(w, h));
  const BufferHandle destination =
      trial.buffer("destination", destination_image, choose.tiling(w, h));
  const BufferHandle mask = trial.buffer("source mask", mask_image, choose.tiling(w, h));
  if constexpr (kWithDestinationMask) {
    const BufferHandle destination_mask =
        trial.buffer("destination mask", destination_mask_image, choose.tiling(w, h));
    trial.result(MergeImage2(source, destination, mask, destination_mask), 1);
    trial.output(
        "destination", destination,
        reference::merge(destination_image, source_image, mask_image, &destination_mask_image));
    trial.output("destination mask", destination_mask, destination_mask_image);
  } else {
    trial.result(MergeImage(source, destination, mask), 1);
    trial.output("destination", destination,
                 reference::merge(destination_image, source_image, mask_image));
  }
  trial.output("source", source, source_image);
  trial.output("source mask", mask, mask_image);
}

void merge_image_ex_case(Chooser& choose, Trial& trial) {
  const int sw = choose.side(), sh = choose.side();
  const int w = choose.side(), h = choose.side();
  const int bytes = choose.chance(30) ? 1 : 3;
  const Image coverage = choose.image(sw, sh), source_image = choose.image(sw, sh, bytes);
  Image so_far = choose.image(w, h), destination_image = choose.image(w, h, bytes);
  // The source takes the source mask's cells.
  const Tiling source_cells = choose.tiling(sw, sh);
  const BufferHandle source_mask = trial.buffer("source mask", coverage, source_cells);
  const BufferHandle source = trial.buffer("source", source_image, source_cells);
  const BufferHandle destination_mask =
      trial.buffer("destination mask", so_far, choose.tiling(w, h));
  const BufferHandle destination =
      trial.buffer("destination", destination_image, choose.tiling(w, h));
  const int dx = choose.offset(sw, w), dy = choose.offset(sh, h);
  const int threshold = choose.any_int(-3, 258);
  const int saturate = choose.chance(20) ? choose.any_int(-5, 5) : choose.between(0, 1);
  trial.argument("dx", dx);
  trial.argument("dy", dy);
  trial.argument("threshold", threshold);
  trial.argument("saturate", saturate);
  trial.result(
      MergeImageEx(source_mask, source, destination_mask, destination, dx, dy, threshold, saturate),
      1);
  reference::merge_at_offset(coverage, source_image, so_far, destination_image, dx, dy, threshold,
                             saturate != 0);
  trial.output("destination", destination, destination_image);
  trial.output("destination mask", destination_mask, so_far);
  trial.output("source", source, source_image);
  trial.output("source mask", source_mask, coverage);
}

const std::vector<Subject>& subjects() {
  using reference::Tiled;
  static const std::vector<Subject> all = {
      {"MaskOp", mask_op_case},
      {"MaskInvert", mask_invert_case},
      {"MaskThresh", mask_thresh_case},
      {"MaskMap", mask_map_case},
      {"MaskFill", mask_fill_case},
      {"MaskEqualize", mask_equalize_case},
      {"MaskAddEx", tiled_case<Tiled::kAdd>},
      {"MaskSubEx", tiled_case<Tiled::kSub>},
      {"MaskDiffEx", tiled_case<Tiled::kDiff>},
      {"MaskAndEx", tiled_case<Tiled::kAnd>},
      {"MaskErosion", tiled_case<Tiled::kErosion>},
      {"MaskDilation", tiled_case<Tiled::kDilation>},
      {"MaskBlur", mask_blur_case},
      {"ApplyPalette", apply_palette_case},
      {"ApplyPaletteEx", apply_palette_ex_case},
      {"MergeImage", merge_image_case<false>},
      {"MergeImage2", merge_image_case<true>},
      {"MergeImageEx", merge_image_ex_case},
  };
  return all;
}

// The case to run alone, from MATTE_DIFFERENTIAL_CASE=<export>:<number>.
struct OnlyCase {
  std::string name;
  long number;
};
std::optional<OnlyCase> only_case() {
  const char* text = std::getenv("MATTE_DIFFERENTIAL_CASE");
  if (text == nullptr) return std::nullopt;
  const std::string key = text;
  const std::size_t colon = key.find(':');
  if (colon == std::string::npos) return OnlyCase{key, -1};
  return OnlyCase{key.substr(0, colon), std::strtol(key.c_str() + colon + 1, nullptr, 10)};
}

// Every case's seed from the run's seed, the export's place in the table and the case's number.
uint32_t case_seed(uint32_t seed, std::size_t subject, long number) {
  std::seed_seq sequence{seed, uint32_t(subject), uint32_t(number)};
  uint32_t value = 0;
  sequence.generate(&value, &value + 1);
  return value;
}

class RandomDifferentialTest : public ServiceTest,
                               public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RandomDifferentialTest, EveryCaseFoldsToTheModelsChecksum) {
  const Subject& subject = subjects()[GetParam()];
  const uint32_t seed = uint32_t(environment_number("MATTE_DIFFERENTIAL_SEED", kDefaultSeed));
  long first = 0, count = environment_number("MATTE_DIFFERENTIAL_CASES", kDefaultCases);
  const std::optional<OnlyCase> only = only_case();
  if (only) {
    if (only->name != subject.name) return;  // another export's case is asked for
    first = only->number;
    count = 1;
  }
  ASSERT_GE(first, 0) << "MATTE_DIFFERENTIAL_CASE wants <export>:<case number>";

  Checksum library, model;
  for (long number = first; number < first + count; ++number) {
    MemReset();
    Chooser choose(case_seed(seed, GetParam(), number));
    Trial trial;
    subject.run(choose, trial);
    trial.bookkeeping();
    library.fold(trial.library());
    model.fold(trial.model());
    const std::string name = std::string(subject.name) + ":" + std::to_string(number);
    if (only) std::cout << name << " " << trial.describe(true) << "\n";
    ASSERT_EQ(library.value(), model.value())
        << "case " << name << " " << trial.describe(false) << "\n  " << trial.first_difference()
        << "\n  seed " << seed << "; rerun with MATTE_DIFFERENTIAL_CASE=" << name
        << " to print it whole";
  }
  RecordProperty("checksum", std::to_string(library.value()));
  MemReset();
}

INSTANTIATE_TEST_SUITE_P(AllExports, RandomDifferentialTest,
                         ::testing::Range(std::size_t(0), subjects().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(subjects()[info.param].name);
                         });

}  // namespace
}  // namespace matte::testing

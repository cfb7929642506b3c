// The 18 exports as functions of the module: each checks its arguments, lends its arrays to the
// service, runs the export without the GIL and raises what it reported.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cctype>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/export_catalogue.h"
#include "include/matte.h"
#include "python/arguments.h"
#include "python/arrays.h"
#include "python/docstrings.h"
#include "python/errors.h"
#include "python/exports.h"
#include "services/blur_cells.h"

namespace matte::python {

namespace {

const Export& kOp = export_named("MaskOp");
const Export& kInvert = export_named("MaskInvert");
const Export& kThreshold = export_named("MaskThresh");
const Export& kMap = export_named("MaskMap");
const Export& kFill = export_named("MaskFill");
const Export& kEqualize = export_named("MaskEqualize");
const Export& kAdd = export_named("MaskAddEx");
const Export& kSubtract = export_named("MaskSubEx");
const Export& kDifference = export_named("MaskDiffEx");
const Export& kIntersect = export_named("MaskAndEx");
const Export& kErode = export_named("MaskErosion");
const Export& kDilate = export_named("MaskDilation");
const Export& kBlur = export_named("MaskBlur");
const Export& kPalette = export_named("ApplyPalette");
const Export& kPaletteAt = export_named("ApplyPaletteEx");
const Export& kMerge = export_named("MergeImage");
const Export& kMerge2 = export_named("MergeImage2");
const Export& kMergeAt = export_named("MergeImageEx");

std::pair<int, int> offset_arguments(py::handle dx, py::handle dy, const char* function) {
  return {int_argument(dx, function, "dx"), int_argument(dy, function, "dy")};
}

// The shared form of the exports that change one destination mask (or image) in place, reading
// the other arrays given.
template <typename Call>
py::array change(const Export& called, const View& destination,
                 std::initializer_list<const View*> reads, py::object out, Cell cell, Call&& call) {
  Target target = target_of(destination, out, reads, called.short_name.data());
  std::vector<Lease> leases;
  leases.reserve(reads.size());
  std::vector<BufferHandle> handles;
  for (const View* read : reads) {
    leases.emplace_back(*read, cell, called);
    handles.push_back(leases.back().get());
  }
  Lease copy_from;
  if (target.copy) copy_from = Lease(destination, cell, called);
  Lease written(target.view, cell, called);
  run(called, &target, copy_from.get(), [&] { return call(handles, written.get()); });
  return target.view.array;
}

py::array op(py::object source, py::object destination, py::object op, py::object out,
             py::object cell) {
  const unsigned code = operator_argument(op);
  View s = view_of(source, Shape::kMask, "op", "source", false);
  View d = view_of(destination, Shape::kMask, "op", "destination", false);
  check_same_size(s, d, "op", "source", "destination");
  return change(kOp, d, {&s}, out, cell_argument(cell, "op"),
                [&](auto& reads, BufferHandle dest) { return MaskOp(reads[0], dest, code); });
}

template <typename Call>
py::array point(const Export& called, py::object mask, py::object out, py::object cell,
                Call&& call) {
  View m = view_of(mask, Shape::kMask, called.short_name.data(), "mask", false);
  return change(called, m, {}, out, cell_argument(cell, called.short_name.data()),
                [&](auto&, BufferHandle dest) { return call(dest); });
}

py::array invert(py::object mask, py::object out, py::object cell) {
  return point(kInvert, mask, out, cell, [](BufferHandle m) { return MaskInvert(m); });
}

py::array threshold(py::object mask, py::object level_object, py::object out, py::object cell) {
  const int level = int_argument(level_object, "threshold", "threshold");
  return point(kThreshold, mask, out, cell, [&](BufferHandle m) { return MaskThresh(m, level); });
}

py::array map(py::object mask, py::object table, py::object out, py::object cell) {
  const std::vector<uint8_t> bytes = bytes_argument(table, "map", "table", 256, 1);
  return point(kMap, mask, out, cell, [&](BufferHandle m) { return MaskMap(m, bytes.data()); });
}

py::array equalize(py::object mask, py::object out, py::object cell) {
  return point(kEqualize, mask, out, cell, [](BufferHandle m) { return MaskEqualize(m); });
}

py::array fill(py::object source, py::object destination, py::object level_object, py::object out,
               py::object cell) {
  const int level = int_argument(level_object, "fill", "level", 0, 255);
  View s = view_of(source, Shape::kMask, "fill", "source", false);
  View d = view_of(destination, Shape::kMask, "fill", "destination", false);
  check_same_size(s, d, "fill", "source", "destination");
  return change(kFill, d, {&s}, out, cell_argument(cell, "fill"),
                [&](auto& reads, BufferHandle dest) { return MaskFill(reads[0], dest, level); });
}

// The six tiled combinations: the sizes may differ, but one array may not be both source and
// destination (the export refuses one handle in both places).
template <typename Call>
py::array tiled(const Export& called, py::object source, py::object destination, py::object out,
                py::object cell, Call&& call) {
  View s = view_of(source, Shape::kMask, called.short_name.data(), "source", false);
  View d = view_of(destination, Shape::kMask, called.short_name.data(), "destination", false);
  if (!out.is_none()) {
    View o = view_of(out, Shape::kMask, called.short_name.data(), "out", true);
    if (overlaps(o, s))
      value_error(std::string(called.short_name.data()) +
                  ": out shares memory with the source; the result would depend on the tiling");
  }
  return change(called, d, {&s}, out, cell_argument(cell, called.short_name.data()),
                [&](auto& reads, BufferHandle dest) { return call(reads[0], dest); });
}

py::array add(py::object source, py::object destination, py::object dx_object, py::object dy_object,
              py::object saturate_object, py::object out, py::object cell) {
  const auto [dx, dy] = offset_arguments(dx_object, dy_object, "add");
  const bool saturate = bool_argument(saturate_object, "add", "saturate");
  return tiled(kAdd, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskAddEx(s, d, dx, dy, saturate); });
}
py::array subtract(py::object source, py::object destination, py::object dx_object,
                   py::object dy_object, py::object saturate_object, py::object out,
                   py::object cell) {
  const auto [dx, dy] = offset_arguments(dx_object, dy_object, "subtract");
  const bool saturate = bool_argument(saturate_object, "subtract", "saturate");
  return tiled(kSubtract, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskSubEx(s, d, dx, dy, saturate); });
}
py::array difference(py::object source, py::object destination, py::object dx_object,
                     py::object dy_object, py::object out, py::object cell) {
  const auto [dx, dy] = offset_arguments(dx_object, dy_object, "difference");
  return tiled(kDifference, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskDiffEx(s, d, dx, dy); });
}
py::array intersect(py::object source, py::object destination, py::object dx_object,
                    py::object dy_object, py::object bitwise_object, py::object out,
                    py::object cell) {
  const auto [dx, dy] = offset_arguments(dx_object, dy_object, "intersect");
  const bool bitwise = bool_argument(bitwise_object, "intersect", "bitwise");
  return tiled(kIntersect, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskAndEx(s, d, dx, dy, bitwise); });
}
py::array erode(py::object source, py::object destination, py::object dx_object,
                py::object dy_object, py::object saturate_object, py::object out, py::object cell) {
  const auto [dx, dy] = offset_arguments(dx_object, dy_object, "erode");
  const bool saturate = bool_argument(saturate_object, "erode", "saturate");
  return tiled(kErode, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskErosion(s, d, dx, dy, saturate); });
}
py::array dilate(py::object source, py::object destination, py::object dx_object,
                 py::object dy_object, py::object saturate_object, py::object out,
                 py::object cell) {
  const auto [dx, dy] = offset_arguments(dx_object, dy_object, "dilate");
  const bool saturate = bool_argument(saturate_object, "dilate", "saturate");
  return tiled(kDilate, source, destination, out, cell, [&](BufferHandle s, BufferHandle d) {
    return MaskDilation(s, d, dx, dy, saturate);
  });
}

// A buffer the service made, as an array over its block (which stays in place for the buffer's
// life); the buffer is destroyed with the array.
py::array adopt(BufferHandle handle) {
  int width = 0, height = 0, bpp = 1;
  uint8_t* pixels = nullptr;
  if (!GetBufferSize(handle, &width, &height, &bpp) || !LockBuffer(handle, LOCK_READ, &pixels)) {
    DestroyBuffer(handle);
    PyErr_SetString(PyExc_MemoryError, "blur: the result buffer cannot be read");
    throw py::error_already_set();
  }
  UnlockBuffer(handle);
  py::capsule owner(reinterpret_cast<void*>(static_cast<intptr_t>(handle)), [](void* value) {
    DestroyBuffer(static_cast<BufferHandle>(reinterpret_cast<intptr_t>(value)));
  });
  return py::array(py::dtype::of<uint8_t>(), {py::ssize_t(height), py::ssize_t(width)},
                   {py::ssize_t(width), py::ssize_t(1)}, pixels, owner);
}

py::array blur(py::object mask, py::object radius_object, py::object mode, py::object crop_object,
               py::object cell, py::object allow_slow_object) {
  const int radius = int_argument(radius_object, "blur", "radius", 0, catalogue::kMaxBlurRadius);
  const int code = blur_mode_argument(mode);
  const bool crop = bool_argument(crop_object, "blur", "crop");
  const bool allow_slow = bool_argument(allow_slow_object, "blur", "allow_slow");
  View m = view_of(mask, Shape::kMask, "blur", "mask", false);
  const Cell named = cell_argument(cell, "blur");
  // The enlarged mask's cells: cell='s, or chosen for the radius; bounded unless asked.
  const blur_cells::Decision cells =
      blur_cells::decide(m.width, m.height, radius, {named.width, named.height}, allow_slow,
                         "cell=", "allow_slow=True");
  if (!cells.refusal.empty()) {
    PyErr_SetString(PyExc_ValueError, ("blur: " + cells.refusal).c_str());
    throw py::error_already_set();
  }
  Lease source(m, named, kBlur);
  BufferHandle result = 0;
  int returned = 0;
  std::vector<MemErrorReport> reports;
  {
    py::gil_scoped_release released;
    const blur_cells::ThreadCells chosen(cells.cells);
    returned = MaskBlur(source.get(), radius, code, &result, crop);
    reports = take_reports();
  }
  if (returned != 1 || !reports.empty()) {
    // A report made by MaskAddEx or MaskOp inside the blur leaves a result that is not the blur.
    if (returned == 1 && result) DestroyBuffer(result);
    raise_if_failed(kBlur, returned, std::move(reports));
  }
  return adopt(result);
}

py::array palette(py::object image, py::object colours, py::object indices, py::object out,
                  py::object cell) {
  const std::vector<uint8_t> table = bytes_argument(colours, "palette", "palette", 256, 3);
  View i = view_of(image, Shape::kImage, "palette", "image", false);
  View x = view_of(indices, Shape::kMask, "palette", "indices", false);
  check_same_size(i, x, "palette", "image", "indices");
  return change(
      kPalette, i, {&x}, out, cell_argument(cell, "palette"),
      [&](auto& reads, BufferHandle dest) { return ApplyPalette(dest, table.data(), reads[0]); });
}

py::array palette_at(py::object image, py::object colours, py::object indices, py::object dx_object,
                     py::object dy_object, py::object out, py::object cell) {
  const auto [dx, dy] = offset_arguments(dx_object, dy_object, "palette_at");
  const std::vector<uint8_t> table = bytes_argument(colours, "palette_at", "palette", 256, 3);
  View i = view_of(image, Shape::kImage, "palette_at", "image", false);
  View x = view_of(indices, Shape::kMask, "palette_at", "indices", false);
  return change(kPaletteAt, i, {&x}, out, cell_argument(cell, "palette_at"),
                [&](auto& reads, BufferHandle dest) {
                  return ApplyPaletteEx(dest, table.data(), dx, dy, reads[0]);
                });
}

void check_images(const View& source, const View& destination, const char* function) {
  if (!source.same_shape(destination))
    value_error(std::string(function) + ": source " + source.shape_text() + " and destination " +
                destination.shape_text() + " must be of one shape");
}

py::array merge(py::object source, py::object destination, py::object mask, py::object out,
                py::object cell) {
  View s = view_of(source, Shape::kEither, "merge", "source", false);
  View d = view_of(destination, Shape::kEither, "merge", "destination", false);
  View m = view_of(mask, Shape::kMask, "merge", "mask", false);
  check_images(s, d, "merge");
  check_same_size(s, m, "merge", "source", "mask");
  return change(
      kMerge, d, {&s, &m}, out, cell_argument(cell, "merge"),
      [&](auto& reads, BufferHandle dest) { return MergeImage(reads[0], dest, reads[1]); });
}

py::array merge2(py::object source, py::object destination, py::object source_mask,
                 py::object destination_mask, py::object out, py::object cell) {
  View s = view_of(source, Shape::kEither, "merge2", "source", false);
  View d = view_of(destination, Shape::kEither, "merge2", "destination", false);
  View sm = view_of(source_mask, Shape::kMask, "merge2", "source_mask", false);
  View dm = view_of(destination_mask, Shape::kMask, "merge2", "destination_mask", false);
  check_images(s, d, "merge2");
  check_same_size(s, sm, "merge2", "source", "source_mask");
  check_same_size(s, dm, "merge2", "source", "destination_mask");
  return change(kMerge2, d, {&s, &sm, &dm}, out, cell_argument(cell, "merge2"),
                [&](auto& reads, BufferHandle dest) {
                  return MergeImage2(reads[0], dest, reads[1], reads[2]);
                });
}

// MergeImageEx takes no whole-buffer lock, so the module holds them around it: read locks on the
// source and its mask, write locks on the destination and its mask. Calls on the same arrays
// from other threads then meet these locks as they meet any export's.
py::tuple merge_at(py::object source_mask, py::object source, py::object destination_mask,
                   py::object destination, py::object dx_object, py::object dy_object,
                   py::object threshold_object, py::object saturate_object, py::object out,
                   py::object mask_out, py::object cell_object) {
  const char* f = "merge_at";
  const auto [dx, dy] = offset_arguments(dx_object, dy_object, f);
  const int threshold = int_argument(threshold_object, f, "threshold");
  const bool saturate = bool_argument(saturate_object, f, "saturate");
  View sm = view_of(source_mask, Shape::kMask, f, "source_mask", false);
  View s = view_of(source, Shape::kEither, f, "source", false);
  View dm = view_of(destination_mask, Shape::kMask, f, "destination_mask", false);
  View d = view_of(destination, Shape::kEither, f, "destination", false);
  check_same_size(s, sm, f, "source", "source_mask");
  check_same_size(d, dm, f, "destination", "destination_mask");
  if (s.channels != d.channels)
    value_error(std::string(f) + ": source " + s.shape_text() + " and destination " +
                d.shape_text() + " must both be images or both masks");
  const Cell cell = cell_argument(cell_object, f);
  Target image = target_of(d, out, {&s, &sm, &dm}, f, "out");
  Target coverage = target_of(dm, mask_out, {&s, &sm, &d}, f, "mask_out");
  if (overlaps(image.view, coverage.view))
    value_error(std::string(f) + ": out and mask_out share memory");
  Lease source_mask_lease(sm, cell, kMergeAt), source_lease(s, cell, kMergeAt);
  Lease image_from, coverage_from;
  if (image.copy) image_from = Lease(d, cell, kMergeAt);
  if (coverage.copy) coverage_from = Lease(dm, cell, kMergeAt);
  Lease image_lease(image.view, cell, kMergeAt), coverage_lease(coverage.view, cell, kMergeAt);

  int result = 0;
  bool locked = false;
  std::vector<MemErrorReport> reports;
  {
    py::gil_scoped_release released;
    const BufferHandle order[] = {source_mask_lease.get(), source_lease.get(), coverage_lease.get(),
                                  image_lease.get()};
    const int modes[] = {LOCK_READ, LOCK_READ, LOCK_READWRITE, LOCK_READWRITE};
    int held = 0;
    uint8_t* pixels = nullptr;
    while (held < 4 && LockBuffer(order[held], modes[held], &pixels))
      ++held;
    locked = held == 4;
    if (locked) {
      // The starting bytes are copied under the write locks, so no other call changes the
      // target between the copy and the merge.
      if (image.copy && !copy_locked(image_from.get(), image.view.data, image.view.bytes()))
        locked = false;
      if (locked && coverage.copy &&
          !copy_locked(coverage_from.get(), coverage.view.data, coverage.view.bytes()))
        locked = false;
    }
    if (locked) {
      result = MergeImageEx(source_mask_lease.get(), source_lease.get(), coverage_lease.get(),
                            image_lease.get(), dx, dy, threshold, saturate);
      reports = take_reports();
    }
    while (held > 0)
      UnlockBuffer(order[--held]);
  }
  if (!locked) raise_lock(kMergeAt, "an array is held by another thread", true);
  raise_if_failed(kMergeAt, result, std::move(reports));
  return py::make_tuple(image.view.array, coverage.view.array);
}

// The catalogue's names as constants of the module: OP_ADD ... for MaskOp's operators, MODE_
// for MaskBlur's modes, and the tables themselves for the package (its __all__ and stubs).
py::list named_codes(py::module_& m, std::span<const catalogue::NamedCode> table,
                     const std::string& prefix) {
  py::list names;
  for (const auto& entry : table) {
    std::string constant = prefix;
    for (char c : entry.name)
      constant += char(std::toupper(static_cast<unsigned char>(c)));
    m.attr(constant.c_str()) = entry.code;
    names.append(py::make_tuple(std::string(entry.name), entry.code, std::string(entry.rule)));
  }
  return names;
}

// op's docstring, its operators from the catalogue: "  multiply_inverse, 4: d (255 - s) / 255".
const char* op_docstring() {
  static const std::string text = [] {
    std::string text = doc::kOpRule;
    for (const auto& entry : catalogue::kMaskOperators)
      text += "  " + std::string(entry.name) + ", " + std::to_string(entry.code) + ": " +
              std::string(entry.rule) + "\n";
    return text + doc::kOpArguments;
  }();
  return text.c_str();
}

}  // namespace

void define_exports(py::module_& m) {
  m.attr("_operators") = named_codes(m, catalogue::kMaskOperators, "OP_");
  m.attr("_blur_modes") = named_codes(m, catalogue::kBlurModes, "MODE_");
  py::list exports;
  for (const auto& entry : catalogue::kExports)
    exports.append(
        py::make_tuple(std::string(entry.short_name), std::string(entry.name), entry.function));
  m.attr("_exports") = exports;
  m.attr("MAX_BLUR_RADIUS") = catalogue::kMaxBlurRadius;
  m.attr("DEFAULT_CELL") =
      py::make_tuple(int(MEM_DEFAULT_CELL_WIDTH), int(MEM_DEFAULT_CELL_HEIGHT));

  // Arguments by position, in the order of the package's functions (python/matte/__init__.py),
  // which give them their keywords and defaults.
  using py::arg;
  const auto out = arg("out") = py::none();
  const auto cell = arg("cell") = py::none();
  const auto dx = arg("dx") = 0, dy = arg("dy") = 0;
  m.def("op", &op, op_docstring(), arg("source"), arg("destination"), arg("op"), out, cell);
  m.def("invert", &invert, doc::kInvert, arg("mask"), out, cell);
  m.def("threshold", &threshold, doc::kThreshold, arg("mask"), arg("threshold") = 128, out, cell);
  m.def("map", &map, doc::kMap, arg("mask"), arg("table"), out, cell);
  m.def("fill", &fill, doc::kFill, arg("source"), arg("destination"), arg("level") = 255, out,
        cell);
  m.def("equalize", &equalize, doc::kEqualize, arg("mask"), out, cell);
  m.def("add", &add, doc::kAdd, arg("source"), arg("destination"), dx, dy, arg("saturate") = false,
        out, cell);
  m.def("subtract", &subtract, doc::kSubtract, arg("source"), arg("destination"), dx, dy,
        arg("saturate") = false, out, cell);
  m.def("difference", &difference, doc::kDifference, arg("source"), arg("destination"), dx, dy, out,
        cell);
  m.def("intersect", &intersect, doc::kIntersect, arg("source"), arg("destination"), dx, dy,
        arg("bitwise") = false, out, cell);
  m.def("erode", &erode, doc::kErode, arg("source"), arg("destination"), dx, dy,
        arg("saturate") = false, out, cell);
  m.def("dilate", &dilate, doc::kDilate, arg("source"), arg("destination"), dx, dy,
        arg("saturate") = false, out, cell);
  m.def("blur", &blur, doc::kBlur, arg("mask"), arg("radius") = 4, arg("mode") = "none",
        arg("crop") = false, cell, arg("allow_slow") = false);
  m.def("palette", &palette, doc::kPalette, arg("image"), arg("palette"), arg("indices"), out,
        cell);
  m.def("palette_at", &palette_at, doc::kPaletteAt, arg("image"), arg("palette"), arg("indices"),
        dx, dy, out, cell);
  m.def("merge", &merge, doc::kMerge, arg("source"), arg("destination"), arg("mask"), out, cell);
  m.def("merge2", &merge2, doc::kMerge2, arg("source"), arg("destination"), arg("source_mask"),
        arg("destination_mask"), out, cell);
  m.def("merge_at", &merge_at, doc::kMergeAt, arg("source_mask"), arg("source"),
        arg("destination_mask"), arg("destination"), dx, dy, arg("threshold") = 0,
        arg("saturate") = false, out, arg("mask_out") = py::none(), cell);
}

}  // namespace matte::python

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

#include <matte/matte.h>

#include "catalogue/export_calls.h"
#include "catalogue/export_catalogue.h"
#include "python/arguments.h"
#include "python/arrays.h"
#include "python/docstrings.h"
#include "python/errors.h"
#include "python/exports.h"
#include "services/blur_cells.h"

namespace matte::python {

namespace {

// A name the catalogue must have, found when the module is compiled: a misspelled one fails the
// build instead of the import.
template <std::size_t N>
struct Name {
  // The array is public because a template parameter of class type needs public members. N counts
  // the terminating null, so "MaskOp" gives a Name<7>.
  char text[N];
  constexpr Name(const char (&name)[N]) { std::copy_n(name, N, text); }
};
// Each distinct name makes its own instantiation. What comes back is a reference into
// catalogue::kExports rather than a copy, so it stays valid as long as that table does.
template <Name name>
constexpr const Export& exported() {
  // Built from the char pointer, so the view ends at the first null. Taking all N characters would
  // include the terminator and match no catalogue name.
  constexpr std::string_view wanted(name.text);
  // A linear search done by the compiler. Without a match it ends at std::size(kExports), one past
  // the last index, and the static_assert below turns that value into a build error before it can
  // be used as an index.
  constexpr std::size_t index = [] {
    std::size_t i = 0;
    // The bound is tested before the element is read. In a constant expression, reading past the
    // end would itself be a compile error and hide the assertion's message.
    while (i < std::size(catalogue::kExports) && catalogue::kExports[i].name != wanted)
      ++i;
    return i;
  }();
  static_assert(index < std::size(catalogue::kExports), "no export of that name");
  return catalogue::kExports[index];
}

// These references are bound at compile time, so a change to a catalogue row (a range, a short
// name) reaches the checks and messages below with no edit here. Renaming an export in the
// catalogue stops the build at its line.
constexpr const Export& kOp = exported<"MaskOp">();
constexpr const Export& kInvert = exported<"MaskInvert">();
constexpr const Export& kThreshold = exported<"MaskThresh">();
constexpr const Export& kMap = exported<"MaskMap">();
constexpr const Export& kFill = exported<"MaskFill">();
constexpr const Export& kEqualize = exported<"MaskEqualize">();
constexpr const Export& kAdd = exported<"MaskAddEx">();
constexpr const Export& kSubtract = exported<"MaskSubEx">();
constexpr const Export& kDifference = exported<"MaskDiffEx">();
constexpr const Export& kIntersect = exported<"MaskAndEx">();
constexpr const Export& kErode = exported<"MaskErosion">();
constexpr const Export& kDilate = exported<"MaskDilation">();
constexpr const Export& kBlur = exported<"MaskBlur">();
constexpr const Export& kPalette = exported<"ApplyPalette">();
constexpr const Export& kPaletteAt = exported<"ApplyPaletteEx">();
constexpr const Export& kMerge = exported<"MergeImage">();
constexpr const Export& kMerge2 = exported<"MergeImage2">();
constexpr const Export& kMergeAt = exported<"MergeImageEx">();

// An export's number argument, checked by its catalogue row.
int number(const Export& called, std::string_view keyword, py::handle value) {
  // The value is narrowed to int after the check, so the row's range must itself lie within int
  // for the number to arrive unchanged.
  return int(number_argument(called, keyword, value));
}

// Elements of a braced list are evaluated from left to right, so when both offsets are bad the
// error raised is the one for dx.
std::pair<int, int> offset_arguments(const Export& called, py::handle dx, py::handle dy) {
  return {number(called, "dx", dx), number(called, "dy", dy)};
}

// The shared form of the exports that change one destination mask (or image) in place, reading
// the other arrays given.
template <typename Call>
py::array change(const Export& called, const View& destination,
                 std::initializer_list<const View*> reads, py::object out, Cell cell, Call&& call) {
  // Settles where the result goes before any lock is asked for. It is declared ahead of the leases
  // so that it is destroyed after them. short_name.data() is used as a C string here and below, so
  // the catalogue's short names must be null-terminated.
  Target target = target_of(destination, out, reads, called.short_name.data());
  std::vector<Lease> leases;
  // Room for every lease is taken at once, so emplace_back never has to move leases already made.
  leases.reserve(reads.size());
  std::vector<BufferHandle> handles;
  // Handles keep the order of `reads`, and the callers' lambdas depend on it: with {&s, &m},
  // reads[0] is s and reads[1] is m. Reordering one list means reordering the other.
  for (const View* read : reads) {
    leases.emplace_back(*read, cell, called);
    handles.push_back(leases.back().get());
  }
  // Left as a default Lease unless the target must start as a copy of the destination. In that
  // case the destination is leased as well, and run receives its handle for the copy.
  Lease copy_from;
  if (target.copy) copy_from = Lease(destination, cell, called);
  Lease written(target.view, cell, called);
  // The callback runs without the GIL, so it may use handles and plain C++ values but no Python
  // object. Capturing locals by reference is fine, because the leases, tables and numbers all
  // outlive this call.
  run(called, &target, copy_from.get(), [&] { return call(handles, written.get()); });
  return target.view.array;
}

py::array op(py::object source, py::object destination, py::object op, py::object out,
             py::object cell) {
  // The number is checked as a signed int against its row first, and converted to the unsigned
  // code MaskOp takes only afterwards.
  const unsigned code = unsigned(number(kOp, "op", op));
  View s = view_of(source, Shape::kMask, "op", "source", false);
  View d = view_of(destination, Shape::kMask, "op", "destination", false);
  check_same_size(s, d, "op", "source", "destination");
  // The destination is not in the read list, since change handles it separately. `code` can be
  // captured by reference because change calls the lambda before it returns.
  return change(kOp, d, {&s}, out, cell_argument(cell, "op"),
                [&](auto& reads, BufferHandle dest) { return MaskOp(reads[0], dest, code); });
}

// The form for exports with a single mask, which is input and destination at once. The read list
// is therefore empty, and the call receives just the handle of the array being written.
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
  // Numbers are checked before the mask is looked at, so a bad level is reported first when both
  // are wrong.
  const int level = number(kThreshold, "threshold", level_object);
  return point(kThreshold, mask, out, cell, [&](BufferHandle m) { return MaskThresh(m, level); });
}

py::array map(py::object mask, py::object table, py::object out, py::object cell) {
  // The table is held in a local vector for the whole call. The export reads it through a raw
  // pointer with the GIL released, when another Python thread could be changing the caller's own
  // object.
  const std::vector<uint8_t> bytes = bytes_argument(kMap, "table", table);
  return point(kMap, mask, out, cell, [&](BufferHandle m) { return MaskMap(m, bytes.data()); });
}

py::array equalize(py::object mask, py::object out, py::object cell) {
  return point(kEqualize, mask, out, cell, [](BufferHandle m) { return MaskEqualize(m); });
}

py::array fill(py::object source, py::object destination, py::object level_object, py::object out,
               py::object cell) {
  const int level = number(kFill, "level", level_object);
  View s = view_of(source, Shape::kMask, "fill", "source", false);
  View d = view_of(destination, Shape::kMask, "fill", "destination", false);
  // fill pairs the two masks pixel by pixel and takes no offset, so unlike the tiled functions it
  // needs equal sizes.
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
  // `out` is viewed here for the overlap test alone; change receives the original object and
  // resolves it again. The test comes before any lease is taken, so a refused call leaves the
  // arrays untouched.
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
  const auto [dx, dy] = offset_arguments(kAdd, dx_object, dy_object);
  // The flag passes through its catalogue row like any number, and any nonzero value the row
  // admits means true.
  const bool saturate = number(kAdd, "saturate", saturate_object) != 0;
  return tiled(kAdd, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskAddEx(s, d, dx, dy, saturate); });
}
py::array subtract(py::object source, py::object destination, py::object dx_object,
                   py::object dy_object, py::object saturate_object, py::object out,
                   py::object cell) {
  const auto [dx, dy] = offset_arguments(kSubtract, dx_object, dy_object);
  const bool saturate = number(kSubtract, "saturate", saturate_object) != 0;
  return tiled(kSubtract, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskSubEx(s, d, dx, dy, saturate); });
}
py::array difference(py::object source, py::object destination, py::object dx_object,
                     py::object dy_object, py::object out, py::object cell) {
  // MaskDiffEx has no saturate flag, so the two offsets are the only numbers to check.
  const auto [dx, dy] = offset_arguments(kDifference, dx_object, dy_object);
  return tiled(kDifference, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskDiffEx(s, d, dx, dy); });
}
py::array intersect(py::object source, py::object destination, py::object dx_object,
                    py::object dy_object, py::object bitwise_object, py::object out,
                    py::object cell) {
  const auto [dx, dy] = offset_arguments(kIntersect, dx_object, dy_object);
  // This flag takes the place of saturate in the argument order, and it is looked up under its own
  // keyword, "bitwise", in the catalogue row.
  const bool bitwise = number(kIntersect, "bitwise", bitwise_object) != 0;
  return tiled(kIntersect, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskAndEx(s, d, dx, dy, bitwise); });
}
py::array erode(py::object source, py::object destination, py::object dx_object,
                py::object dy_object, py::object saturate_object, py::object out, py::object cell) {
  const auto [dx, dy] = offset_arguments(kErode, dx_object, dy_object);
  const bool saturate = number(kErode, "saturate", saturate_object) != 0;
  return tiled(kErode, source, destination, out, cell,
               [&](BufferHandle s, BufferHandle d) { return MaskErosion(s, d, dx, dy, saturate); });
}
py::array dilate(py::object source, py::object destination, py::object dx_object,
                 py::object dy_object, py::object saturate_object, py::object out,
                 py::object cell) {
  const auto [dx, dy] = offset_arguments(kDilate, dx_object, dy_object);
  const bool saturate = number(kDilate, "saturate", saturate_object) != 0;
  return tiled(kDilate, source, destination, out, cell, [&](BufferHandle s, BufferHandle d) {
    return MaskDilation(s, d, dx, dy, saturate);
  });
}

// A buffer the service made, as an array over its block (which stays in place for the buffer's
// life); the buffer is destroyed with the array.
py::array adopt(BufferHandle handle) {
  // adopt owns the handle from its first line: it either destroys it or passes it to the capsule.
  // The caller must not destroy the buffer after calling it.
  int width = 0, height = 0, bpp = 1;
  uint8_t* pixels = nullptr;
  // The lock is taken just to learn the address of the pixels. The size is asked for first, so a
  // handle that fails there is never locked.
  if (!GetBufferSize(handle, &width, &height, &bpp) || !LockBuffer(handle, LOCK_READ, &pixels)) {
    DestroyBuffer(handle);
    PyErr_SetString(PyExc_MemoryError, "blur: the result buffer cannot be read");
    throw py::error_already_set();
  }
  // Unlocked at once, because the array may live for a long time and a lock held with it would
  // block later users of the buffer. The address remains good since the block does not move.
  UnlockBuffer(handle);
  // The handle is packed into the capsule's pointer as an integer; it is not an address. Python
  // capsules refuse a null pointer, so a handle of 0 cannot be wrapped this way.
  py::capsule owner(reinterpret_cast<void*>(static_cast<intptr_t>(handle)), [](void* value) {
    DestroyBuffer(static_cast<BufferHandle>(reinterpret_cast<intptr_t>(value)));
  });
  // Given a base object, pybind11 wraps the memory instead of copying it, and the base keeps it
  // alive. Rows are packed at one byte per pixel: a 640 by 480 result has shape (480, 640) and
  // strides (640, 1), so row 2, column 5 is at byte 1285.
  return py::array(py::dtype::of<uint8_t>(), {py::ssize_t(height), py::ssize_t(width)},
                   {py::ssize_t(width), py::ssize_t(1)}, pixels, owner);
}

// Unlike the functions above, blur takes no `out` and does not go through change: the service
// creates the result buffer, which adopt then turns into the array returned.
py::array blur(py::object mask, py::object radius_object, py::object mode, py::object crop_object,
               py::object cell, py::object allow_slow_object) {
  const int radius = number(kBlur, "radius", radius_object);
  const int code = number(kBlur, "mode", mode);
  const bool crop = number(kBlur, "crop", crop_object) != 0;
  const bool allow_slow = bool_argument(allow_slow_object, "blur", "allow_slow");
  View m = view_of(mask, Shape::kMask, "blur", "mask", false);
  const Cell named = cell_argument(cell, "blur");
  // The enlarged mask's cells: cell='s, or chosen for the radius; bounded unless asked.
  const blur_cells::Decision cells =
      blur_cells::decide(m.width, m.height, radius, {named.width, named.height}, allow_slow,
                         "cell=", "allow_slow=True");
  // Refusal is decided from sizes and radius alone, before the mask is leased or the GIL released,
  // so a call that would be too slow fails immediately.
  if (!cells.refusal.empty()) {
    PyErr_SetString(PyExc_ValueError, ("blur: " + cells.refusal).c_str());
    throw py::error_already_set();
  }
  Lease source(m, named, kBlur);
  BufferHandle result = 0;
  int returned = 0;
  std::vector<MemErrorReport> reports;
  {
    // Declared before `chosen`, so the thread's cell choice is undone first and the GIL taken back
    // last. The choice must be in force while MaskBlur runs and should not outlast it.
    py::gil_scoped_release released;
    const blur_cells::ThreadCells chosen(cells.cells);
    returned = MaskBlur(source.get(), radius, code, &result, crop);
    // Reports belong to the thread that ran the export, so they are collected here, right after
    // the call and before anything else on this thread could add to them.
    reports = take_reports();
  }
  // Success needs both a return of 1 and an empty report list. raise_if_failed must throw from
  // this branch, because adopt below would otherwise be given a handle that may already be
  // destroyed.
  if (returned != 1 || !reports.empty()) {
    // A report made by MaskAddEx or MaskOp inside the blur leaves a result that is not the blur.
    if (returned == 1 && result) DestroyBuffer(result);
    raise_if_failed(kBlur, returned, std::move(reports));
  }
  return adopt(result);
}

// The image is the destination here and the indices are the array read, so ApplyPalette takes the
// written handle first and reads[0] last, the reverse of the mask functions.
py::array palette(py::object image, py::object colours, py::object indices, py::object out,
                  py::object cell) {
  const std::vector<uint8_t> table = bytes_argument(kPalette, "palette", colours);
  View i = view_of(image, Shape::kImage, "palette", "image", false);
  View x = view_of(indices, Shape::kMask, "palette", "indices", false);
  check_same_size(i, x, "palette", "image", "indices");
  return change(
      kPalette, i, {&x}, out, cell_argument(cell, "palette"),
      [&](auto& reads, BufferHandle dest) { return ApplyPalette(dest, table.data(), reads[0]); });
}

// No size comparison is made: with offsets the index mask may differ in size from the image, as in
// the tiled functions.
py::array palette_at(py::object image, py::object colours, py::object indices, py::object dx_object,
                     py::object dy_object, py::object out, py::object cell) {
  const auto [dx, dy] = offset_arguments(kPaletteAt, dx_object, dy_object);
  const std::vector<uint8_t> table = bytes_argument(kPaletteAt, "palette", colours);
  View i = view_of(image, Shape::kImage, "palette_at", "image", false);
  View x = view_of(indices, Shape::kMask, "palette_at", "indices", false);
  return change(kPaletteAt, i, {&x}, out, cell_argument(cell, "palette_at"),
                [&](auto& reads, BufferHandle dest) {
                  return ApplyPaletteEx(dest, table.data(), dx, dy, reads[0]);
                });
}

// Stricter than check_same_size, which merge and merge2 use for their masks: a one-channel source
// with a three-channel destination of equal width and height has to be refused as well.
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
  // Comparing the mask with the source is enough, since check_images has already tied the
  // destination to the source's shape.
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
  // Both masks are held to the source's size; the destination's own mask is covered too, because
  // source and destination have one shape by now.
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
  const auto [dx, dy] = offset_arguments(kMergeAt, dx_object, dy_object);
  const int threshold = number(kMergeAt, "threshold", threshold_object);
  const bool saturate = number(kMergeAt, "saturate", saturate_object) != 0;
  View sm = view_of(source_mask, Shape::kMask, f, "source_mask", false);
  View s = view_of(source, Shape::kEither, f, "source", false);
  View dm = view_of(destination_mask, Shape::kMask, f, "destination_mask", false);
  View d = view_of(destination, Shape::kEither, f, "destination", false);
  // Each mask must fit its own picture, but the two pairs are not compared with each other:
  // offsets let source and destination differ in size. Channels must still agree, which is checked
  // next.
  check_same_size(s, sm, f, "source", "source_mask");
  check_same_size(d, dm, f, "destination", "destination_mask");
  if (s.channels != d.channels)
    value_error(std::string(f) + ": source " + s.shape_text() + " and destination " +
                d.shape_text() + " must both be images or both masks");
  const Cell cell = cell_argument(cell_object, f);
  // There are two results, so each target is resolved with the other destination among the arrays
  // read. Neither call knows where the other's output goes, which is why the two targets are
  // compared with each other just below.
  Target image = target_of(d, out, {&s, &sm, &dm}, f, "out");
  Target coverage = target_of(dm, mask_out, {&s, &sm, &d}, f, "mask_out");
  if (overlaps(image.view, coverage.view))
    value_error(std::string(f) + ": out and mask_out share memory");
  Lease source_mask_lease(sm, cell, kMergeAt), source_lease(s, cell, kMergeAt);
  Lease image_from, coverage_from;
  // Either target may need its starting bytes copied independently of the other, for instance when
  // the caller gives `out` but not `mask_out`.
  if (image.copy) image_from = Lease(d, cell, kMergeAt);
  if (coverage.copy) coverage_from = Lease(dm, cell, kMergeAt);
  Lease image_lease(image.view, cell, kMergeAt), coverage_lease(coverage.view, cell, kMergeAt);

  int result = 0;
  bool locked = false;
  std::vector<MemErrorReport> reports;
  {
    py::gil_scoped_release released;
    // order and modes are parallel arrays: entry k of one goes with entry k of the other. The
    // writable pair comes last, in the same order as the handles passed to MergeImageEx.
    const BufferHandle order[] = {source_mask_lease.get(), source_lease.get(), coverage_lease.get(),
                                  image_lease.get()};
    const int modes[] = {LOCK_READ, LOCK_READ, LOCK_READWRITE, LOCK_READWRITE};
    int held = 0;
    uint8_t* pixels = nullptr;
    // Stops at the first lock refused, leaving `held` as the number actually taken. If the third
    // fails, held is 2, and the loop at the end releases order[1] and then order[0], nothing more.
    while (held < 4 && LockBuffer(order[held], modes[held], &pixels))
      ++held;
    locked = held == 4;
    if (locked) {
      // The starting bytes are copied under the write locks, so no other call changes the
      // target between the copy and the merge.
      if (image.copy && !copy_locked(image_from.get(), image.view.data, image.view.bytes()))
        locked = false;
      // Skipped when the first copy failed. A failed copy clears `locked`, so the merge does not
      // run on a half-prepared target and the call ends in LockError.
      if (locked && coverage.copy &&
          !copy_locked(coverage_from.get(), coverage.view.data, coverage.view.bytes()))
        locked = false;
    }
    if (locked) {
      result = MergeImageEx(source_mask_lease.get(), source_lease.get(), coverage_lease.get(),
                            image_lease.get(), dx, dy, threshold, saturate);
      reports = take_reports();
    }
    // Reached on success and on failure alike, and releases in reverse order of taking. Exceptions
    // are raised only after this block, once the GIL is held again.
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
    // The attribute name is the prefix joined to the entry's constant, so two entries of one table
    // with the same constant would leave just the later code.
    m.attr((prefix + std::string(entry.constant)).c_str()) = entry.code;
    // Python code reads these tuples by position: name, code, rule, constant. Changing the order
    // changes what the package receives.
    names.append(py::make_tuple(std::string(entry.name), entry.code, std::string(entry.rule),
                                std::string(entry.constant)));
  }
  return names;
}

// The catalogue as Python data, from which the package makes its functions, signatures,
// docstrings and stubs, and matte.dask its own: a dict per export, in the order of matte.h.
py::list catalogue_data() {
  py::list exports;
  for (const Export& entry : catalogue::kExports) {
    // A new list for each export and a new dict for each argument. Python containers store
    // references, so reusing one object would make all the rows show the last entry.
    py::list arguments;
    for (const catalogue::Argument& argument : entry.arguments()) {
      py::dict row;
      row["c_name"] = std::string(argument.c_name);
      row["keyword"] = std::string(argument.keyword);
      row["role"] = std::string(catalogue::role_name(argument.role));
      row["form"] = argument.form == catalogue::Form::kPositional ? "positional"
                    : argument.form == catalogue::Form::kOptional ? "optional"
                                                                  : "keyword";
      row["low"] = argument.low;
      row["high"] = argument.high;
      // None marks an argument without a default, which keeps it distinct from one whose default
      // is 0.
      row["default"] =
          argument.has_default() ? py::object(py::int_(argument.fallback)) : py::none();
      row["help"] = std::string(argument.help);
      arguments.append(row);
    }
    py::dict row;
    row["name"] = std::string(entry.name);
    row["short_name"] = std::string(entry.short_name);
    row["function"] = entry.function;
    row["lock_detail"] = entry.lock_detail;
    row["memory_detail"] = entry.memory_detail;
    row["buffer_detail"] = entry.buffer_detail;
    row["reach"] = std::string(catalogue::reach_name(entry.reach));
    row["summary"] = std::string(entry.summary);
    row["rule"] = std::string(entry.rule);
    row["arguments"] = arguments;
    exports.append(row);
  }
  return exports;
}

// The function of an export the module has no form of its own for, but whose arguments are masks,
// numbers and tables (catalogue/export_calls.h): its arguments by position in the order of the
// package's signature (the positional ones in C order, then the keyword ones), then out and cell.
py::array generic_call(const Export& called, py::args given) {
  const auto rows = called.arguments();
  // Pointers to the rows in calling order, built in two passes. For C arguments (a: keyword, b:
  // positional, c: optional) the caller passes b, c, a.
  std::vector<const catalogue::Argument*> order;
  for (const auto& row : rows)
    if (row.form != catalogue::Form::kKeyword) order.push_back(&row);
  for (const auto& row : rows)
    if (row.form == catalogue::Form::kKeyword) order.push_back(&row);
  // The two extra places are out and cell, so an export with three arguments must be given exactly
  // five.
  if (given.size() != order.size() + 2)
    type_error(std::string(called.short_name) + ": takes " + std::to_string(order.size() + 2) +
               " arguments");
  const char* name = called.short_name.data();
  std::vector<View> views;
  views.reserve(rows.size());
  std::vector<std::vector<uint8_t>> tables;
  tables.reserve(rows.size());
  // Indexed by C position, unlike `given`, which is in calling order. Arrays, tables and numbers
  // all end up here as integers or addresses, ready for call_export.
  std::vector<intptr_t> values(rows.size());
  // Maps a C position to an index in `views`, with SIZE_MAX for arguments that are not arrays.
  // `destination` uses the same marker until a changed buffer is met, and the code after the loop
  // needs one to have been found.
  std::vector<std::size_t> view_of_row(rows.size(), SIZE_MAX);
  std::size_t destination = SIZE_MAX;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const catalogue::Argument& row = *order[k];
    // The row's distance from the start of the table gives its C position back. With the order b,
    // c, a above, k = 2 points at the first row, so i is 0.
    const std::size_t i = std::size_t(&row - rows.data());
    const std::string keyword(row.keyword);
    if (row.is_buffer()) {
      views.push_back(view_of(given[k], Shape::kMask, name, keyword.c_str(), false));
      view_of_row[i] = views.size() - 1;
      if (row.is_changed()) destination = views.size() - 1;
    } else if (row.role == catalogue::Role::kTABLE) {
      tables.push_back(bytes_argument(called, row.keyword, given[k]));
      // The address goes into `values` as an integer, so `tables` must live until run has
      // returned.
      values[i] = reinterpret_cast<intptr_t>(tables.back().data());
    } else {
      values[i] = intptr_t(number_argument(called, row.keyword, given[k]));
    }
  }
  std::vector<const View*> reads;
  for (std::size_t v = 0; v < views.size(); ++v) {
    // An export with offsets may combine arrays of different sizes. For the others each array is
    // held to the destination's size; the destination is also compared with itself, which changes
    // nothing.
    if (!called.takes_offset())
      check_same_size(views[v], views[destination], name, "an array", "the destination");
    if (v != destination) reads.push_back(&views[v]);
  }
  const py::object out = given[order.size()];
  const Cell cell = cell_argument(given[order.size() + 1], name);
  Target target = target_of(views[destination], out, {}, name);
  std::vector<Lease> leases;
  leases.reserve(views.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Numbers and tables already have their values, and the destination waits for the lease of the
    // target, which may be another array than the one passed in.
    if (view_of_row[i] == SIZE_MAX || view_of_row[i] == destination) continue;
    leases.emplace_back(views[view_of_row[i]], cell, called);
    values[i] = leases.back().get();
  }
  Lease copy_from;
  if (target.copy) copy_from = Lease(views[destination], cell, called);
  Lease written(target.view, cell, called);
  // The destination's C position receives the handle of the target, so the export writes to `out`
  // or the copy when there is one.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (view_of_row[i] == destination) values[i] = written.get();
  run(called, &target, copy_from.get(),
      [&] { return catalogue::call_export(called.name, values); });
  return target.view.array;
}

}  // namespace

void define_exports(py::module_& m) {
  // The lists set the OP_ and MODE_ constants as a side effect, so these two lines fill the public
  // names as well as the private tables.
  m.attr("_operators") = named_codes(m, catalogue::kMaskOperators, "OP_");
  m.attr("_blur_modes") = named_codes(m, catalogue::kBlurModes, "MODE_");
  py::dict aliases;
  for (const auto& alias : catalogue::kBlurModeAliases)
    aliases[py::str(std::string(alias.name))] = alias.code;
  m.attr("_blur_mode_aliases") = aliases;
  m.attr("_catalogue") = catalogue_data();
  m.attr("MAX_BLUR_RADIUS") = catalogue::kMaxBlurRadius;
  m.attr("DEFAULT_CELL") =
      py::make_tuple(int(MEM_DEFAULT_CELL_WIDTH), int(MEM_DEFAULT_CELL_HEIGHT));
  m.def(
      "_check",
      [](const std::string& short_name, const std::string& keyword, py::handle value) {
        const Export* entry = catalogue::find_short_name(short_name);
        // type_error does not return, so `entry` is known to be non-null on the next line.
        if (!entry) type_error("no function " + short_name);
        return checked_argument(*entry, keyword, value);
      },
      "_check(function, keyword, value): the value as the function takes it, or the error its "
      "argument of that keyword raises (matte.dask checks its arguments so).");

  // Arguments by position, in the order of the package's functions, which python/matte/
  // __init__.py makes from the catalogue with their keywords and defaults; the docstrings are
  // the examples those functions show.
  m.def("op", &op, doc::kOp);
  m.def("invert", &invert, doc::kInvert);
  m.def("threshold", &threshold, doc::kThreshold);
  m.def("map", &map, doc::kMap);
  m.def("fill", &fill, doc::kFill);
  m.def("equalize", &equalize, doc::kEqualize);
  m.def("add", &add, doc::kAdd);
  m.def("subtract", &subtract, doc::kSubtract);
  m.def("difference", &difference, doc::kDifference);
  m.def("intersect", &intersect, doc::kIntersect);
  m.def("erode", &erode, doc::kErode);
  m.def("dilate", &dilate, doc::kDilate);
  m.def("blur", &blur, doc::kBlur);
  m.def("palette", &palette, doc::kPalette);
  m.def("palette_at", &palette_at, doc::kPaletteAt);
  m.def("merge", &merge, doc::kMerge);
  m.def("merge2", &merge2, doc::kMerge2);
  m.def("merge_at", &merge_at, doc::kMergeAt);
  // The exports not bound above: the generic form, from the catalogue alone. The generic form of
  // every export that has one is also in _generic, for the tests to hold it to the hand-bound.
  py::dict generic;
  // Has to come after the m.def calls above: the hasattr test below leaves hand-written functions
  // in place only if they are already bound.
  for (const Export& entry : catalogue::kExports) {
    if (!catalogue::has_generic_form(entry)) continue;
    const std::string name(entry.short_name);
    // The captured reference names an element of the static catalogue, not a loop copy, so it is
    // still valid when Python calls the function long after this loop.
    py::cpp_function function([&entry](py::args given) { return generic_call(entry, given); },
                              py::name(name.c_str()));
    generic[py::str(name)] = function;
    if (!py::hasattr(m, name.c_str())) m.attr(name.c_str()) = function;
  }
  m.attr("_generic") = generic;
}

}  // namespace matte::python

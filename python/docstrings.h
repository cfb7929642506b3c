// Docstrings of the matte module: each function's rule, its arguments and a two-line example.
#pragma once

namespace doc {

// Plain text, so nothing ties it to the code it describes: the exception classes listed for bad
// arguments are those raised by int_argument and view_of, and a new array by default is
// target_of's choice when out is None. A change to either needs a matching change here.
constexpr const char* kModule = R"(matte: pixel operations on 8-bit masks and 24-bit images.

Masks are C-contiguous uint8 arrays of shape (H, W) (0 uncovered, 255 fully covered); images
are C-contiguous uint8 arrays of shape (H, W, 3). Each function runs one export of libmatte over
the in-memory buffer service, on the arrays' own bytes (no copy is made to hand them over).

Every function is pure by default: it returns a new array and leaves its inputs as they were.
out= names an array to change in place instead (it may be the destination argument itself, and
then nothing is copied). cell=(w, h) chooses the nominal cell size of the buffers made for the
call (default: the service's own, full-width strips of about 512K pixels).

Failures raise: matte.LockError for a lock or buffer-creation failure, matte.OutOfMemoryError
(a MemoryError) for a memory failure, each with .export, .function and .detail of the report.
Arguments are checked first: TypeError for a value of another type (an array of another dtype,
a float where an int is meant), OverflowError for an int beyond 32 bits, ValueError for a value
outside the range the function takes (each message names the argument and its range) or a size
or format the export refuses.

The operators of op are also constants (matte.OP_ADD ... matte.OP_CLEAR_COVERED), as are the
modes of blur (matte.MODE_PRODUCT, MODE_MAXIMUM, MODE_PLAIN; MODE_MAX and MODE_NONE are
older names of two). Names of operators and modes are taken in any case, '-' or '_'.)";

// The attributes listed are the ones raise in python/errors.cpp sets on the exception object;
// detail is None when raise_lock made the exception, since no report exists then.
constexpr const char* kError =
    "A failure the library reported through the error service. Attributes: export (the export "
    "called), reporter (the export that reported: MaskBlur's calls report under their own "
    "names), function and detail (the report's numbers, or None when the module itself failed "
    "to lock or lend a buffer), reports (every (function, detail) of the call).";
// Two routes lead to this class: raise_lock, when the module cannot lend or lock an array, and a
// report that the catalogue reads as a lock or buffer failure.
constexpr const char* kLockError =
    "A buffer could not be locked or created (another thread holds the array, or the service "
    "refused the buffer). Same attributes as matte.Error.";
// The class has two bases, so code that catches only MemoryError sees it as well as code that
// catches matte.Error.
constexpr const char* kOutOfMemoryError =
    "The library ran out of memory for its scratch. A MemoryError, with the attributes of "
    "matte.Error.";

// The examples of the module's export functions (the rest of each docstring, its rule and
// arguments, comes from the export catalogue: python/matte/__init__.py), and what the
// catalogue does not say about a function of the module.

constexpr const char* kOp = R"(Example:
    inside = matte.op(coverage, selection, "multiply")
    matte.op(a, b, matte.OP_MAX, out=b)   # b = max(a, b) in place)";

constexpr const char* kInvert = R"(Example:
    coverage = matte.invert(matte.read("samples/horse.png"))
    matte.invert(mask, out=mask)          # in place)";

// Value 1 must reach 255 for the second example to hold, so a pixel equal to the threshold has to
// pass it.
constexpr const char* kThreshold = R"(Example:
    hard = matte.threshold(soft, 128)
    matte.threshold(soft, threshold=1, out=soft)   # every covered pixel to 255)";

// The first table cuts grey to eight levels: 100 // 32 * 32 is 96 and 255 gives 224. The second
// sends 100 to 155. Both are wide integer arrays, which bytes_argument accepts so long as there
// are 256 entries within 0..255.
constexpr const char* kMap = R"(table: 256 integers 0..255 (any sequence or array).

Example:
    levels = matte.map(grey, np.arange(256) // 32 * 32)
    matte.map(mask, 255 - np.arange(256), out=mask)   # the same as invert)";

constexpr const char* kFill = R"(Example:
    raised = matte.fill(selection, base, level=200)
    matte.fill(selection, base, out=base)   # base at least the selection)";

constexpr const char* kEqualize = R"(Example:
    even = matte.equalize(grey)
    matte.equalize(grey, out=grey))";

// The second argument is the destination, which is why the in-place form names canvas, not stamp,
// as out.
constexpr const char* kAdd = R"(Example:
    grown = matte.add(stamp, canvas, dx=40, dy=-10, saturate=True)
    matte.add(stamp, canvas, dx=5, out=canvas))";

constexpr const char* kSubtract = R"(Example:
    cut = matte.subtract(stamp, canvas, dx=3, dy=3, saturate=True)
    matte.subtract(stamp, canvas, out=canvas))";

constexpr const char* kDifference = R"(Example:
    edges = matte.difference(shifted, mask, dx=1)
    matte.difference(a, b, out=b))";

constexpr const char* kIntersect = R"(Example:
    kept = matte.intersect(window, mask, dx=-20, dy=-20)
    matte.intersect(window, mask, bitwise=True, out=mask))";

// The source is the inverted mask: 255 - v turns an uncovered 0 into 255, so here it is the
// background that has coverage.
constexpr const char* kErode = R"(Example:
    background = matte.invert(mask)
    eroded = matte.erode(background, mask, dx=1))";

constexpr const char* kDilate = R"(Example:
    grown = matte.dilate(mask, mask.copy(), dx=1)
    matte.dilate(mask, grown, dy=1, out=grown))";

// Radius 8 adds 2 * 8 = 16 rows and columns, so a (100, 200) mask gives (116, 216). The first
// example passes crop=True, and the one in kMerge depends on that to use the result as a mask of
// the images' own size.
constexpr const char* kBlur =
    R"(Returns a new array over the buffer the export made (no copy); there is no out=. cell= gives
the cells of the source and of the buffers the export creates; without it the enlarged mask gets
full-width strips tall enough that the margin each cell reads (2r rows and columns) stays within
the mask's size. A call whose cells would read more than 64x the enlarged mask raises ValueError
with the figure, unless allow_slow=True.

Example:
    feathered = matte.blur(coverage, 8, mode="product", crop=True)
    halo = matte.blur(coverage, 8, "maximum")   # (H + 16, W + 16))";

// Three rows fill 9 of the 768 palette bytes; the 759 others stay 0, so entries 3 to 255 are
// black.
constexpr const char* kPalette =
    R"(palette: (n, 3) integers 0..255, n <= 256, missing entries black.

Example:
    colours = np.array([[0, 0, 0], [255, 0, 0], [0, 255, 0]])
    painted = matte.palette(image, colours, labels))";

// Repeating the row gives all 256 entries, so no label falls on the black used for missing ones.
constexpr const char* kPaletteAt = R"(Example:
    colours = np.array([[255, 255, 255]] * 256)
    framed = matte.palette_at(image, colours, labels, dx=16, dy=16))";

constexpr const char* kMerge =
    R"(source and destination: images (H, W, 3) or masks (H, W) of one shape; mask (H, W).

Example:
    feathered = matte.blur(coverage, 8, mode="product", crop=True)
    result = matte.merge(astronaut, coffee, feathered))";

constexpr const char* kMerge2 = R"(Example:
    result = matte.merge2(top, bottom, top_coverage, bottom_coverage)
    matte.merge2(top, bottom, top_coverage, bottom_coverage, out=bottom))";

// The arguments take the destination mask before the destination image, but the result has the
// image first; hence the unpacking into canvas, cover.
constexpr const char* kMergeAt =
    R"(Returns (destination, destination mask), new arrays or out / mask_out. MergeImageEx takes no
whole-buffer lock, so the module holds one on each array around the call.

Example:
    canvas, cover = matte.merge_at(horse, horse_rgb, cover, canvas, dx=40, dy=30)
    matte.merge_at(m, img, cover, canvas, dx=5, out=canvas, mask_out=cover))";

// Counts add up across chunks while finished level tables do not, so chunks have to be combined at
// this stage. int64 leaves room for sums beyond 32 bits.
constexpr const char* kHistogram = R"(_histogram(mask) -> int64 array of 256 counts

The number of pixels of each value 0..255 in a mask, counted as MaskEqualize counts them, without
the GIL. For matte.dask, which sums the counts of a mask's chunks.)";

// The counts must be summed over the whole mask first: a table built from one chunk could send the
// same grey to different levels in neighbouring chunks.
constexpr const char* kEqualizationTable = R"(_equalization_table(histogram) -> uint8 array of 256

The level table MaskEqualize maps a mask through, from the 256 counts of its values (their sum is
the mask's pixel count): map(mask, _equalization_table(_histogram(mask))) equals equalize(mask).
For matte.dask, which counts the chunks of a mask, then maps each through one table.)";

}  // namespace doc

// Docstrings of the matte module: each function's rule, its arguments and a two-line example.
#pragma once

namespace doc {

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
modes of blur (matte.MODE_PRODUCT, MODE_MAX, MODE_NONE).)";

constexpr const char* kError =
    "A failure the library reported through the error service. Attributes: export (the export "
    "called), reporter (the export that reported: MaskBlur's calls report under their own "
    "names), function and detail (the report's numbers, or None when the module itself failed "
    "to lock or lend a buffer), reports (every (function, detail) of the call).";
constexpr const char* kLockError =
    "A buffer could not be locked or created (another thread holds the array, or the service "
    "refused the buffer). Same attributes as matte.Error.";
constexpr const char* kOutOfMemoryError =
    "The library ran out of memory for its scratch. A MemoryError, with the attributes of "
    "matte.Error.";

// op's docstring is kOpRule, a line per operator of the catalogue, and kOpArguments.
constexpr const char* kOpRule =
    R"(MaskOp: combine two masks of one shape pixel by pixel; with s the source byte and d the
destination byte, the new d is, by operator (name, code: rule):
)";
constexpr const char* kOpArguments = R"(Other codes change nothing.

source, destination: masks (H, W). op: a name above or a code (matte.OP_ADD ...).
Returns the new destination (out, or a new array).

Example:
    inside = matte.op(coverage, selection, "multiply")
    matte.op(a, b, matte.OP_MAX, out=b)   # b = max(a, b) in place)";

constexpr const char* kInvert = R"(MaskInvert: every byte v becomes 255 - v.

Example:
    coverage = matte.invert(matte.read("samples/horse.png"))
    matte.invert(mask, out=mask)          # in place)";

constexpr const char* kThreshold =
    R"(MaskThresh: every byte v becomes 255 where v >= threshold, else 0 (threshold 0 or less gives
all 255, above 255 all 0; any 32-bit int).

Example:
    hard = matte.threshold(soft, 128)
    matte.threshold(soft, threshold=1, out=soft)   # every covered pixel to 255)";

constexpr const char* kMap =
    R"(MaskMap: every byte v becomes table[v]. table: 256 integers 0..255 (any sequence or array).

Example:
    levels = matte.map(grey, np.arange(256) // 32 * 32)
    matte.map(mask, 255 - np.arange(256), out=mask)   # the same as invert)";

constexpr const char* kFill =
    R"(MaskFill: where the source byte s is nonzero, the destination byte d becomes
max(d, s * level // 255); elsewhere d stays. Masks of one shape; level 0..255.

Example:
    raised = matte.fill(selection, base, level=200)
    matte.fill(selection, base, out=base)   # base at least the selection)";

constexpr const char* kEqualize =
    R"(MaskEqualize: histogram equalisation of the partly covered values 1..254 onto levels counted up
from 0 (at most one level more per value), with step = (N - count[0] - count[255]) // 254; 0 and
255 stay. Fewer than 254 partly covered pixels leave the mask as it is.

Example:
    even = matte.equalize(grey)
    matte.equalize(grey, out=grey))";

constexpr const char* kAdd =
    R"(MaskAddEx: the source placed at (dx, dy) on the destination (any sizes); where the source byte c
is nonzero, d becomes min(d + c, 255) (saturate) or max(d, c); elsewhere d stays.

Example:
    grown = matte.add(stamp, canvas, dx=40, dy=-10, saturate=True)
    matte.add(stamp, canvas, dx=5, out=canvas))";

constexpr const char* kSubtract =
    R"(MaskSubEx: the source placed at (dx, dy) on the destination. saturate: under the source, d
becomes max(c - d, 0) (source minus destination; a zero source byte clears d). Otherwise d becomes
min(d, c) where c is nonzero.

Example:
    cut = matte.subtract(stamp, canvas, dx=3, dy=3, saturate=True)
    matte.subtract(stamp, canvas, out=canvas))";

constexpr const char* kDifference =
    R"(MaskDiffEx: the source placed at (dx, dy) on the destination; where c is nonzero d becomes
|c - d|; elsewhere d stays.

Example:
    edges = matte.difference(shifted, mask, dx=1)
    matte.difference(a, b, out=b))";

constexpr const char* kIntersect =
    R"(MaskAndEx: each destination pixel (x, y) faces the source pixel (x + dx, y + dy), 0 outside the
source. bitwise: d becomes d & s; otherwise d becomes 0 where s is 0. So every destination pixel
facing no source pixel becomes 0.

Example:
    kept = matte.intersect(window, mask, dx=-20, dy=-20)
    matte.intersect(window, mask, bitwise=True, out=mask))";

constexpr const char* kErode =
    R"(MaskErosion: each destination pixel (x, y) facing a source pixel s at (x + dx, y + dy) becomes
max(d - s, 0) (saturate) or 0 where s is nonzero; pixels facing no source pixel stay.

Example:
    background = matte.invert(mask)
    eroded = matte.erode(background, mask, dx=1))";

constexpr const char* kDilate =
    R"(MaskDilation: each destination pixel (x, y) facing a source pixel s at (x + dx, y + dy) becomes
min(d + s, 255) (saturate) or max(d, s); pixels facing no source pixel stay.

Example:
    grown = matte.dilate(mask, mask.copy(), dx=1)
    matte.dilate(mask, grown, dy=1, out=grown))";

constexpr const char* kBlur =
    R"(MaskBlur: the (2r + 1)^2 box mean (truncated, zeros beyond the edges), r = radius from 0 to
matte.MAX_BLUR_RADIUS (1450, as the tool), into a new mask r pixels larger on every side.
mode "max" (1) raises it to the source where that is higher; crop=True returns the centre at
the source's size instead, and with mode "product" (0) multiplied by the source
(d * s // 255): a feather kept inside the shape. Any other mode ("none", 2) neither.
Returns a new array over the buffer the export made (no copy); there is no out=. cell= gives
the cells of the source and of the buffers the export creates; without it the enlarged mask
gets full-width strips tall enough that the margin each cell reads (2r rows and columns) stays
within the mask's size. A call whose cells would read more than 64x the enlarged mask raises
ValueError with the figure, unless allow_slow=True. mode is a name or a code, given by
position or keyword.

Example:
    feathered = matte.blur(coverage, 8, mode="product", crop=True)
    halo = matte.blur(coverage, 8, "max")   # (H + 16, W + 16))";

constexpr const char* kPalette =
    R"(ApplyPalette: every image pixel becomes palette[index] for the index byte at the same place.
image: (H, W, 3); indices: mask (H, W) of the same size; palette: (n, 3) integers 0..255,
n <= 256, missing entries black.

Example:
    colours = np.array([[0, 0, 0], [255, 0, 0], [0, 255, 0]])
    painted = matte.palette(image, colours, labels))";

constexpr const char* kPaletteAt =
    R"(ApplyPaletteEx: the index buffer placed at (dx, dy) on the image (any sizes); every image pixel
under it becomes palette[index].

Example:
    colours = np.array([[255, 255, 255]] * 256)
    framed = matte.palette_at(image, colours, labels, dx=16, dy=16))";

constexpr const char* kMerge =
    R"(MergeImage: where the mask byte m is nonzero, each byte d of the destination pixel becomes
((255 - m) * d + m * s) // 255 with s the source byte; elsewhere it stays. source and
destination: images (H, W, 3) or masks (H, W) of one shape; mask (H, W).

Example:
    feathered = matte.blur(coverage, 8, mode="product", crop=True)
    result = matte.merge(astronaut, coffee, feathered))";

constexpr const char* kMerge2 =
    R"(MergeImage2: where the source mask byte m is 0 the pixel stays; where the destination mask byte
is 0 the source pixel is copied; elsewhere the bytes are blended under weight m as in merge.

Example:
    result = matte.merge2(top, bottom, top_coverage, bottom_coverage)
    matte.merge2(top, bottom, top_coverage, bottom_coverage, out=bottom))";

constexpr const char* kMergeAt =
    R"(MergeImageEx: the source and its mask placed at (dx, dy) on the destination and its mask. Where
the source mask byte c is nonzero: if the destination mask byte a is at or below threshold the
source pixel is copied, else blended under weight c; then a becomes min(a + c, 255) (saturate)
or max(a, c). Returns (destination, destination mask), new arrays or out / mask_out. The source
and its mask are of one size, as are the destination and its mask.

Example:
    canvas, cover = matte.merge_at(horse, horse_rgb, cover, canvas, dx=40, dy=30)
    matte.merge_at(m, img, cover, canvas, dx=5, out=canvas, mask_out=cover))";

constexpr const char* kHistogram = R"(_histogram(mask) -> int64 array of 256 counts

The number of pixels of each value 0..255 in a mask, counted as MaskEqualize counts them, without
the GIL. For matte.dask, which sums the counts of a mask's chunks.)";

constexpr const char* kEqualizationTable = R"(_equalization_table(histogram) -> uint8 array of 256

The level table MaskEqualize maps a mask through, from the 256 counts of its values (their sum is
the mask's pixel count): map(mask, _equalization_table(_histogram(mask))) equals equalize(mask).
For matte.dask, which counts the chunks of a mask, then maps each through one table.)";

}  // namespace doc

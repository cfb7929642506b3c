"""matte over Dask arrays: every function of `matte`, chunk by chunk, lazily, byte for byte.

Each function takes Dask arrays (numpy arrays are wrapped with `dask.array.from_array`) and
returns a lazy Dask array whose chunks are made by the same `matte` function on the chunks, so
the work runs where the chunks are (threads, processes or a `dask.distributed` cluster) and
nothing is computed before `.compute()`, `dask.array.store` or `.to_zarr()`. Each output chunk
is handed exactly the input pixels its export reads and no more:

- the point operations, `op`, `fill`, `palette`, `merge`, `merge2`: the same rectangle of every
  input (inputs chunked differently are cut to the destination's chunks);
- `add`, `subtract`, `difference`, `palette_at`, `merge_at` (the source placed at (dx, dy)) and
  `intersect`, `erode`, `dilate` (the source read at (x + dx, y + dy)): the source rectangle
  that meets the destination chunk at the offset, whatever its sign or size, none at all when
  the chunk faces no source pixel;
- `blur`: the source rectangle under the output chunk widened by the radius on every side (any
  radius, also past a chunk; the library reads zeros beyond the mask's edges itself);
- `equalize`: a histogram of every chunk summed by a Dask reduction, then every chunk mapped
  through the level table `MaskEqualize` computes from it (the library's own table rule).

The results equal the whole-array call of `matte` byte for byte, under any chunking. Masks are
uint8 arrays (H, W); images (H, W, 3), their channel axis one chunk. `out=` has no twin: write
a result with `dask.array.store`, `.to_zarr()` or `to_tiff`/`to_memmap` below. `map_files` runs
one function over many files. See docs/dask.md.
"""

import builtins
import collections
import operator
import os
import sys
from bisect import bisect_right

try:
    import dask
    import dask.array as da
    from dask.base import tokenize
    from dask.highlevelgraph import HighLevelGraph
except ImportError as error:  # pragma: no cover - the message is the point
    raise ImportError(
        "matte.dask needs Dask: install the Debian package python3-dask (and python3-distributed "
        "to run on a cluster): apt-get install python3-dask python3-distributed") from error

import numpy as np

import matte
from matte import _matte
from matte import DEFAULT_CELL, Error, LockError, OutOfMemoryError  # noqa: F401

# matte's OP_ and MODE_ constants, from its export catalogue.
globals().update({constant: getattr(matte, constant) for constant in matte._CONSTANTS})

__all__ = [
    "Error", "LockError", "OutOfMemoryError",
    "op", "invert", "threshold", "map", "fill", "equalize",
    "add", "subtract", "difference", "intersect", "erode", "dilate",
    "blur", "palette", "palette_at", "merge", "merge2", "merge_at",
    "map_files", "FileFailure", "from_tiff", "to_tiff", "from_memmap", "to_memmap",
    *matte._CONSTANTS, "DEFAULT_CELL",
]

_INT_MAX = 2**31 - 1
_MAX_RADIUS = 2**26

# ---------------------------------------------------------------------------------------------
# Inputs


def _dask_array(value, function, argument, image=False, either=False):
    """`value` as a Dask array of uint8, checked as matte checks its arrays (eagerly, so that a
    wrong argument fails at the call, not at .compute())."""
    if isinstance(value, da.Array):
        array = value
    elif isinstance(value, np.ndarray):
        chunks = ("auto", "auto", -1)[:value.ndim] if value.ndim in (2, 3) else "auto"
        array = da.from_array(value, chunks=chunks)
    else:
        raise TypeError(f"{function}: {argument} must be a dask or numpy array of uint8, not "
                        f"{type(value).__name__}")
    if array.dtype != np.uint8:
        raise TypeError(f"{function}: {argument} must have dtype uint8, not {array.dtype}; "
                        f"convert it with .astype(np.uint8)")
    is_mask = array.ndim == 2
    is_image = array.ndim == 3 and array.shape[2] == 3
    if not ((is_mask and not image) or (is_image and (image or either))):
        wanted = ("a mask (H, W) or an image (H, W, 3)" if either else
                  "an image of shape (H, W, 3)" if image else "a mask of shape (H, W)")
        raise ValueError(f"{function}: {argument} must be {wanted}, not shape {array.shape}")
    if array.shape[0] > _INT_MAX or array.shape[1] > _INT_MAX:
        raise ValueError(f"{function}: {argument} has a side longer than 2147483647 pixels")
    if is_image and len(array.chunks[2]) > 1:
        array = array.rechunk({2: 3})  # a pixel's three bytes stay in one chunk
    return array


def _same_size(a, b, function, a_name, b_name):
    if a.shape[:2] != b.shape[:2]:
        raise ValueError(f"{function}: {a_name} {a.shape} and {b_name} {b.shape} must be of one "
                         f"size")


def _dummy(array):
    return np.zeros((1, 1) + tuple(array.shape[2:]), np.uint8)


def _block(array):
    """A chunk as matte takes it: C-contiguous, and a copy when it is part of a larger array.

    A chunk cut from a numpy array or a memory map is a view whose first byte can also be the
    first byte of another array's chunk, of another shape, in a call running at the same time;
    the module lends one buffer per first byte, so it would refuse one of the two. Chunks that
    own their bytes (Zarr's, other functions' results) are handed over as they are."""
    if array.flags.c_contiguous:
        root = array
        while isinstance(root.base, np.ndarray):
            root = root.base
        if root is array or (root.nbytes == array.nbytes and
                             root.__array_interface__["data"][0] ==
                             array.__array_interface__["data"][0]):
            return array
    return np.array(array, order="C")


# ---------------------------------------------------------------------------------------------
# Graphs: every output chunk made from the input rectangles it needs


def _starts(chunks):
    starts = [0]
    for size in chunks:
        starts.append(starts[-1] + size)
    return starts


def _spans(starts, begin, end):
    """(chunk index, from, to) of the chunks along one axis that meet [begin, end), with the
    positions inside each chunk."""
    spans = []
    if begin >= end:
        return spans
    index = bisect_right(starts, begin) - 1
    while index < len(starts) - 1 and starts[index] < end:
        low, high = max(begin, starts[index]), min(end, starts[index + 1])
        if low < high:
            spans.append((index, low - starts[index], high - starts[index]))
        index += 1
    return spans


def _assemble(rows, height, width, channels):
    """One array from the pieces of a rectangle (rows of pieces), copied once into place."""
    shape = (height, width) if channels == 0 else (height, width, channels)
    result = np.empty(shape, np.uint8)
    y = 0
    for row in rows:
        x = 0
        for piece in row:
            result[y:y + piece.shape[0], x:x + piece.shape[1]] = piece
            x += piece.shape[1]
        y += row[0].shape[0]
    return result


def _cut(block, where):
    """A copy of part of a chunk: a view would keep the whole chunk in memory."""
    return np.array(block[where])


def _zeros(height, width, channels):
    return np.zeros((height, width) if channels == 0 else (height, width, channels), np.uint8)


def _empty(channels):
    return np.zeros((0, 0) if channels == 0 else (0, 0, channels), np.uint8)


class _Source:
    """An input array, and the task that gives any rectangle of it from its chunks."""

    def __init__(self, array):
        self.array = array
        self.name = array.name
        self.rows = _starts(array.chunks[0])
        self.columns = _starts(array.chunks[1])
        self.channels = array.shape[2] if array.ndim == 3 else 0

    def key(self, i, j):
        return (self.name, i, j) if self.channels == 0 else (self.name, i, j, 0)

    def rectangle(self, y0, y1, x0, x1, parts=None):
        """A task for array[y0:y1, x0:x1], clipped to the array: (task, top, left) with the
        clipped rectangle's corner, or (None, 0, 0) when nothing of it lies in the array.

        With a dict `parts`, the pieces cut from chunks are tasks of their own, put there: a
        chunk is then let go as soon as the small margins its neighbours need are cut from it,
        instead of staying in memory until every neighbour's task has run."""
        height, width = self.array.shape[:2]
        y0, y1 = max(y0, 0), min(y1, height)
        x0, x1 = max(x0, 0), min(x1, width)
        rows, columns = _spans(self.rows, y0, y1), _spans(self.columns, x0, x1)
        if not rows or not columns:
            return None, 0, 0
        pieces = []
        for i, top, bottom in rows:
            row = []
            for j, left, right in columns:
                whole = (top == 0 and bottom == self.rows[i + 1] - self.rows[i] and left == 0 and
                         right == self.columns[j + 1] - self.columns[j])
                key = self.key(i, j)
                if whole:
                    row.append(key)
                    continue
                cut = (slice(top, bottom), slice(left, right))
                if parts is None:
                    row.append((operator.getitem, key, cut))
                else:
                    part = ("matte-part-" + self.name, i, j, top, bottom, left, right)
                    parts[part] = (_cut, key, cut)
                    row.append(part)
            pieces.append(row)
        if len(pieces) == 1 and len(pieces[0]) == 1:
            return pieces[0][0], y0, x0
        return (_assemble, pieces, y1 - y0, x1 - x0, self.channels), y0, x0


def _array(name, tasks, chunks, dependencies, channels=0, parts=None):
    """A Dask array over tasks {(i, j): task}, one per output chunk, and the tasks `parts`
    they read."""
    layer = dict(parts or {})
    for (i, j), task in tasks.items():
        layer[(name, i, j) if channels == 0 else (name, i, j, 0)] = task
    graph = HighLevelGraph.from_collections(name, layer, dependencies=dependencies)
    if channels:
        chunks = tuple(chunks[:2]) + ((channels,),)
    return da.Array(graph, name, chunks=chunks, dtype=np.uint8)


def _name(function, *parts):
    return f"matte-{function}-{tokenize(*parts)}"


def _blocks(chunks):
    """(i, j, y0, y1, x0, x1) of every chunk of a chunk grid."""
    rows, columns = _starts(chunks[0]), _starts(chunks[1])
    for i in range(len(rows) - 1):
        for j in range(len(columns) - 1):
            yield i, j, rows[i], rows[i + 1], columns[j], columns[j + 1]


# ---------------------------------------------------------------------------------------------
# Chunk calls (module-level functions, so that workers find them by name)


def _call(function, arrays, keywords):
    return getattr(matte, function)(*[_block(a) for a in arrays], **keywords)


def _call_with_table(function, mask, table, keywords):
    return getattr(matte, function)(_block(mask), table, **keywords)


def _call_palette(image, palette, indices, keywords):
    return matte.palette(_block(image), palette, _block(indices), **keywords)


def _pick(pair, index):
    return pair[index]


# ---------------------------------------------------------------------------------------------
# Functions of the same rectangle of every input


def _aligned(function, destination, others, make, parts):
    """Every output chunk from the same rectangle of the destination and of `others`: `make`
    turns the tasks of those rectangles ([destination] + others) into the chunk's task."""
    sources = [_Source(destination)] + [_Source(a) for a in others]
    name = _name(function, destination, *others, *parts)
    tasks = {}
    for i, j, y0, y1, x0, x1 in _blocks(destination.chunks):
        # An empty destination chunk meets no chunk of the others: they are empty there too.
        tasks[(i, j)] = make([s.key(i, j) if k == 0 else
                              s.rectangle(y0, y1, x0, x1)[0] or (_zeros, y1 - y0, x1 - x0,
                                                                 s.channels)
                              for k, s in enumerate(sources)])
    return _array(name, tasks, destination.chunks, [destination] + others, sources[0].channels)


def _cell(cell):
    return {} if cell is None else {"cell": cell}


def _call_op(source, destination, code, keywords):
    return matte.op(_block(source), _block(destination), code, **keywords)


def op(source, destination, op, *, cell=None):
    """matte.op over Dask arrays, chunk by chunk (see help(matte.op))."""
    s = _dask_array(source, "op", "source")
    d = _dask_array(destination, "op", "destination")
    _same_size(s, d, "op", "source", "destination")
    keywords = _cell(cell)
    matte.op(_dummy(s), _dummy(d), op, **keywords)
    return _aligned("op", d, [s], lambda r: (_call_op, r[1], r[0], op, keywords), [op, keywords])


def _point(function, mask, arguments, keywords):
    return getattr(matte, function)(_block(mask), *arguments, **keywords)


def _point_array(function, mask, arguments, keywords):
    m = _dask_array(mask, function, "mask")
    getattr(matte, function)(_dummy(m), *arguments, **keywords)
    return da.map_blocks(_point, function, m, arguments, keywords, dtype=np.uint8,
                         name=_name(function, m, arguments, keywords),
                         meta=np.empty((0, 0), np.uint8))


def invert(mask, *, cell=None):
    """matte.invert over a Dask array, chunk by chunk (see help(matte.invert))."""
    return _point_array("invert", mask, (), _cell(cell))


def threshold(mask, threshold=128, *, cell=None):
    """matte.threshold over a Dask array, chunk by chunk (see help(matte.threshold))."""
    return _point_array("threshold", mask, (threshold,), _cell(cell))


def map(mask, table, *, cell=None):
    """matte.map over a Dask array, chunk by chunk (see help(matte.map))."""
    # Checked by matte itself on a 1 x 1 mask, then passed on as the bytes it accepted.
    checked = np.asarray(table)
    matte.map(np.zeros((1, 1), np.uint8), checked, **_cell(cell))
    return _point_array("map", mask, (checked.astype(np.uint8),), _cell(cell))


def fill(source, destination, level=255, *, cell=None):
    """matte.fill over Dask arrays, chunk by chunk (see help(matte.fill))."""
    s = _dask_array(source, "fill", "source")
    d = _dask_array(destination, "fill", "destination")
    _same_size(s, d, "fill", "source", "destination")
    keywords = dict(_cell(cell), level=level)
    matte.fill(_dummy(s), _dummy(d), **keywords)
    return _aligned("fill", d, [s], lambda r: (_call, "fill", [r[1], r[0]], keywords),
                    [keywords])


def _count(mask):
    return _matte._histogram(_block(mask)).reshape(1, 1, 256)


def _levels(histogram):
    return _matte._equalization_table(histogram)


def equalize(mask, *, cell=None):
    """matte.equalize over a Dask array: the histogram of every chunk summed (a Dask reduction),
    then every chunk mapped through the level table MaskEqualize makes from that histogram."""
    m = _dask_array(mask, "equalize", "mask")
    keywords = _cell(cell)
    matte.equalize(_dummy(m), **keywords)
    counts = da.map_blocks(_count, m, new_axis=2, chunks=((1,) * len(m.chunks[0]),
                                                         (1,) * len(m.chunks[1]), (256,)),
                           dtype=np.int64, meta=np.empty((0, 0, 0), np.int64),
                           name=_name("equalize-count", m))
    histogram = counts.sum(axis=(0, 1), dtype=np.int64)
    table = da.map_blocks(_levels, histogram, dtype=np.uint8, meta=np.empty((0,), np.uint8),
                          name=_name("equalize-table", m))
    return da.blockwise(_call_with_table, "ij", "map", None, m, "ij", table, "k", keywords, None,
                        dtype=np.uint8, concatenate=True, meta=np.empty((0, 0), np.uint8),
                        name=_name("equalize", m, keywords))


def palette(image, palette, indices, *, cell=None):
    """matte.palette over Dask arrays, chunk by chunk (see help(matte.palette))."""
    i = _dask_array(image, "palette", "image", image=True)
    x = _dask_array(indices, "palette", "indices")
    _same_size(i, x, "palette", "image", "indices")
    colours = np.asarray(palette)
    keywords = _cell(cell)
    matte.palette(_dummy(i), colours, _dummy(x), **keywords)
    return _aligned("palette", i, [x], lambda r: (_call_palette, r[0], colours, r[1], keywords),
                    [colours, keywords])


def _check_images(s, d, function):
    if s.shape != d.shape:
        raise ValueError(f"{function}: source {s.shape} and destination {d.shape} must be of "
                         f"one shape")


def merge(source, destination, mask, *, cell=None):
    """matte.merge over Dask arrays, chunk by chunk (see help(matte.merge))."""
    s = _dask_array(source, "merge", "source", either=True)
    d = _dask_array(destination, "merge", "destination", either=True)
    m = _dask_array(mask, "merge", "mask")
    _check_images(s, d, "merge")
    _same_size(s, m, "merge", "source", "mask")
    keywords = _cell(cell)
    matte.merge(_dummy(s), _dummy(d), _dummy(m), **keywords)
    return _aligned("merge", d, [s, m], lambda r: (_call, "merge", [r[1], r[0], r[2]], keywords),
                    [keywords])


def merge2(source, destination, source_mask, destination_mask, *, cell=None):
    """matte.merge2 over Dask arrays, chunk by chunk (see help(matte.merge2))."""
    s = _dask_array(source, "merge2", "source", either=True)
    d = _dask_array(destination, "merge2", "destination", either=True)
    sm = _dask_array(source_mask, "merge2", "source_mask")
    dm = _dask_array(destination_mask, "merge2", "destination_mask")
    _check_images(s, d, "merge2")
    _same_size(s, sm, "merge2", "source", "source_mask")
    _same_size(s, dm, "merge2", "source", "destination_mask")
    keywords = _cell(cell)
    matte.merge2(_dummy(s), _dummy(d), _dummy(sm), _dummy(dm), **keywords)
    return _aligned("merge2", d, [s, sm, dm],
                    lambda r: (_call, "merge2", [r[1], r[0], r[2], r[3]], keywords), [keywords])


# ---------------------------------------------------------------------------------------------
# The offset family


def _offset_call(function, placed, sources, destination, dx, dy, keywords, channels):
    """One destination chunk: the export on the chunk and the source rectangles facing it, with
    the offset taken relative to the two."""
    arrays = [_block(s) if s is not None else _empty(c) for s, c in zip(sources, channels)]
    d = _block(destination)
    if function == "palette_at":
        return matte.palette_at(d, keywords["palette"], arrays[0], dx=dx, dy=dy,
                                **keywords["rest"])
    if function == "merge_at":
        return matte.merge_at(arrays[0], arrays[1], _block(placed), d, dx=dx, dy=dy, **keywords)
    return getattr(matte, function)(arrays[0], d, dx=dx, dy=dy, **keywords)


def _facing(source, placed, dx, dy, y0, y1, x0, x1):
    """The source rectangle a destination chunk [y0, y1) x [x0, x1) meets, and the offset of the
    call on the two. `placed`: the source moves onto the destination at (dx, dy) (add, subtract,
    difference, palette_at, merge_at); otherwise the destination pixel (x, y) reads the source
    at (x + dx, y + dy) (intersect, erode, dilate)."""
    sign = -1 if placed else 1
    task, top, left = source.rectangle(y0 + sign * dy, y1 + sign * dy,
                                       x0 + sign * dx, x1 + sign * dx)
    if task is None:
        return None, 0, 0
    if placed:
        return task, top + dy - y0, left + dx - x0
    return task, y0 + dy - top, x0 + dx - left


def _offset_array(function, placed, sources, destination, dx, dy, keywords, empty_is_identity,
                  extra=None):
    """The offset family: `sources` (placed alike, all of one size) combined into `destination`
    chunk by chunk. A chunk that faces no source pixel is the destination's own chunk when the
    export leaves such pixels alone (empty_is_identity); otherwise the export runs on it with an
    empty source (intersect: every pixel then faces 0)."""
    dst = _Source(destination)
    srcs = [_Source(s) for s in sources]
    channels = [s.channels for s in srcs]
    name = _name(function, destination, *sources, dx, dy, keywords, extra)
    tasks = {}
    for i, j, y0, y1, x0, x1 in _blocks(destination.chunks):
        rectangles = [_facing(s, placed, dx, dy, y0, y1, x0, x1) for s in srcs]
        first, rel_dy, rel_dx = rectangles[0]
        if first is None:
            if empty_is_identity:
                tasks[(i, j)] = dst.key(i, j)
                continue
            rel_dx = rel_dy = 0
        placed_task = extra.rectangle(y0, y1, x0, x1)[0] if extra is not None else None
        tasks[(i, j)] = (_offset_call, function, placed_task, [r[0] for r in rectangles],
                         dst.key(i, j), rel_dx, rel_dy, keywords, channels)
    return name, tasks, dst


def _int(value, function, argument):
    """An int argument as matte's functions take it (a Python int of 32 bits)."""
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{function}: {argument} must be an int, not "
                        f"{type(value).__name__}") from None
    if not -2**31 <= number <= _INT_MAX:
        raise TypeError(f"{function}: {argument} must fit a 32-bit int")
    return number


def _tiled(function, source, destination, dx, dy, keywords, empty_is_identity, placed):
    s = _dask_array(source, function, "source")
    d = _dask_array(destination, function, "destination")
    dx, dy = _int(dx, function, "dx"), _int(dy, function, "dy")
    getattr(matte, function)(_dummy(s), _dummy(d), dx=dx, dy=dy, **keywords)
    name, tasks, _ = _offset_array(function, placed, [s], d, dx, dy, keywords, empty_is_identity)
    return _array(name, tasks, d.chunks, [s, d])


def add(source, destination, *, dx=0, dy=0, saturate=False, cell=None):
    """matte.add over Dask arrays: each destination chunk with the source rectangle placed on it
    at (dx, dy) (see help(matte.add))."""
    return _tiled("add", source, destination, dx, dy, dict(_cell(cell), saturate=saturate), True,
                  True)


def subtract(source, destination, *, dx=0, dy=0, saturate=False, cell=None):
    """matte.subtract over Dask arrays: each destination chunk with the source rectangle placed
    on it at (dx, dy) (see help(matte.subtract))."""
    return _tiled("subtract", source, destination, dx, dy, dict(_cell(cell), saturate=saturate),
                  True, True)


def difference(source, destination, *, dx=0, dy=0, cell=None):
    """matte.difference over Dask arrays: each destination chunk with the source rectangle
    placed on it at (dx, dy) (see help(matte.difference))."""
    return _tiled("difference", source, destination, dx, dy, _cell(cell), True, True)


def intersect(source, destination, *, dx=0, dy=0, bitwise=False, cell=None):
    """matte.intersect over Dask arrays: each destination chunk with the source rectangle it
    reads at (x + dx, y + dy); a chunk that faces none becomes 0 (see help(matte.intersect))."""
    return _tiled("intersect", source, destination, dx, dy, dict(_cell(cell), bitwise=bitwise),
                  False, False)


def erode(source, destination, *, dx=0, dy=0, saturate=False, cell=None):
    """matte.erode over Dask arrays: each destination chunk with the source rectangle it reads
    at (x + dx, y + dy) (see help(matte.erode))."""
    return _tiled("erode", source, destination, dx, dy, dict(_cell(cell), saturate=saturate),
                  True, False)


def dilate(source, destination, *, dx=0, dy=0, saturate=False, cell=None):
    """matte.dilate over Dask arrays: each destination chunk with the source rectangle it reads
    at (x + dx, y + dy) (see help(matte.dilate))."""
    return _tiled("dilate", source, destination, dx, dy, dict(_cell(cell), saturate=saturate),
                  True, False)


def palette_at(image, palette, indices, *, dx=0, dy=0, cell=None):
    """matte.palette_at over Dask arrays: each image chunk painted from the index rectangle
    placed on it at (dx, dy) (see help(matte.palette_at))."""
    i = _dask_array(image, "palette_at", "image", image=True)
    x = _dask_array(indices, "palette_at", "indices")
    dx, dy = _int(dx, "palette_at", "dx"), _int(dy, "palette_at", "dy")
    colours = np.asarray(palette)
    matte.palette_at(_dummy(i), colours, _dummy(x), dx=dx, dy=dy, **_cell(cell))
    keywords = {"palette": colours, "rest": _cell(cell)}
    name, tasks, _ = _offset_array("palette_at", True, [x], i, dx, dy, keywords, True)
    return _array(name, tasks, i.chunks, [x, i], channels=3)


def merge_at(source_mask, source, destination_mask, destination, *, dx=0, dy=0, threshold=0,
             saturate=False, cell=None):
    """matte.merge_at over Dask arrays: each destination chunk, with its coverage chunk, merged
    from the source and source mask rectangles placed on it at (dx, dy). Returns the pair
    (destination, destination mask), two Dask arrays of one computation
    (see help(matte.merge_at))."""
    f = "merge_at"
    sm = _dask_array(source_mask, f, "source_mask")
    s = _dask_array(source, f, "source", either=True)
    dm = _dask_array(destination_mask, f, "destination_mask")
    d = _dask_array(destination, f, "destination", either=True)
    _same_size(s, sm, f, "source", "source_mask")
    _same_size(d, dm, f, "destination", "destination_mask")
    if s.ndim != d.ndim:
        raise ValueError(f"{f}: source {s.shape} and destination {d.shape} must both be images "
                         f"or both masks")
    dx, dy = _int(dx, f, "dx"), _int(dy, f, "dy")
    keywords = dict(_cell(cell), threshold=threshold, saturate=saturate)
    matte.merge_at(_dummy(sm), _dummy(s), _dummy(dm), _dummy(d), dx=dx, dy=dy, **keywords)
    coverage = _Source(dm)
    name, tasks, dst = _offset_array(f, True, [sm, s], d, dx, dy, keywords, False,
                                     extra=coverage)
    channels = dst.channels
    two_d = d.chunks[:2]
    both = {}
    for (i, j), task in tasks.items():
        both[(i, j)] = task
    pair = _array(name, both, two_d, [sm, s, dm, d])
    image_name, mask_name = name + "-image", name + "-mask"
    images, masks = {}, {}
    for (i, j) in both:
        images[(i, j)] = (_pick, (name, i, j), 0)
        masks[(i, j)] = (_pick, (name, i, j), 1)
    return (_array(image_name, images, two_d, [pair], channels),
            _array(mask_name, masks, two_d, [pair]))


# ---------------------------------------------------------------------------------------------
# The blur


def _blur_patched(chunk, top, left, parts, radius, mode, crop, window, keywords):
    """One output chunk of the blur. The blur of a source rectangle, cropped or enlarged, has
    its element [0, 0] at the output position (top, left) of the rectangle's corner, and is
    exact wherever the boxes stay inside the rectangle or meet the mask's edges: `chunk` (the
    source chunk under the output chunk, or None) gives most of the output, each of `parts`
    (a rectangle with its corner, and the output rectangle it makes exactly) the rest."""
    y0, y1, x0, x1 = window
    result = None
    if chunk is not None:
        result = matte.blur(_block(chunk), radius, mode=mode, crop=crop, **keywords)
        if not result.flags.writeable:
            result = np.array(result)
    for rectangle, ry, rx, sy0, sy1, sx0, sx1 in parts:
        part = matte.blur(_block(rectangle), radius, mode=mode, crop=crop, **keywords)
        if result is None:
            result, top, left = part, ry, rx
        else:
            result[sy0 - top:sy1 - top, sx0 - left:sx1 - left] = \
                part[sy0 - ry:sy1 - ry, sx0 - rx:sx1 - rx]
    view = result[y0 - top:y1 - top, x0 - left:x1 - left]
    # A small part of a large margin's blur is copied out, so that its memory goes back at once.
    return np.array(view) if view.size * 2 < result.size else view


def blur(mask, radius=4, *, mode="none", crop=False, cell=None):
    """matte.blur over a Dask array. Without crop the result is the enlarged mask, r pixels
    larger on every side, chunked as the mask with its first and last chunks r larger; with crop
    it has the mask's own size and chunks. Each output chunk blurs the mask's rectangle under
    it widened by the radius (see help(matte.blur))."""
    m = _dask_array(mask, "blur", "mask")
    try:
        radius = operator.index(radius)
    except TypeError:
        raise TypeError(f"blur: the radius must be an int, not {type(radius).__name__}") from None
    if not -2**31 <= radius <= _INT_MAX:
        raise TypeError("blur: the radius must fit a 32-bit int")
    if radius < 0:
        raise ValueError("blur: the radius must be 0 or more")
    keywords = _cell(cell)
    matte.blur(np.zeros((1, 1), np.uint8), 0, mode=mode, crop=crop, **keywords)
    height, width = m.shape
    if radius > _MAX_RADIUS or height + 2 * radius > _INT_MAX or width + 2 * radius > _INT_MAX:
        raise ValueError("blur: MaskBlur refused its arguments (returned 0 without a report: a "
                         "size or format it does not take)")
    crop = bool(crop)
    r = radius
    if crop:
        chunks = m.chunks
    else:
        chunks = tuple(tuple(_widen(c, r)) for c in m.chunks)
    source = _Source(m)
    name = _name("blur", m, r, mode, crop, keywords)
    before, after = (r, r) if crop else (2 * r, 0)

    def region(y0, y1, x0, x1):
        """The task of the source rectangle output rows [y0, y1) and columns [x0, x1) read:
        output row y is the box of source rows y - before .. y + after (cropped: y - r .. y + r;
        enlarged: Y - 2r .. Y). Clipped to the mask, so that it may be empty (a mask without
        rows or columns); the library reads zeros past its edges, which are then the mask's."""
        top, bottom = min(max(y0 - before, 0), height), min(max(y1 + after, 0), height)
        left, right = min(max(x0 - before, 0), width), min(max(x1 + after, 0), width)
        task = source.rectangle(top, bottom, left, right, pieces)[0]
        if task is None:
            task = (_zeros, max(bottom - top, 0), max(right - left, 0), 0)
        return task, top, left

    def inner(start, end, low, high, size):
        """The output rows [start, end) of a chunk over source rows [low, high) that the chunk
        alone makes exactly: those whose box stays inside it or meets the mask's edge."""
        return (max(start, low + before) if low > 0 else start,
                min(end, high - after) if high < size else end)

    rows, columns = _starts(m.chunks[0]), _starts(m.chunks[1])
    tasks, pieces = {}, {}
    for i, j, y0, y1, x0, x1 in _blocks(chunks):
        a, b, c, d = rows[i], rows[i + 1], columns[j], columns[j + 1]
        v0, v1 = inner(y0, y1, a, b, height)
        u0, u1 = inner(x0, x1, c, d, width)
        if v0 < v1 and u0 < u1 and b > a and d > c:
            # The chunk's own blur (made on its bytes, no copy), its margin strips made from
            # small rectangles around them and written over it.
            strips = [(y0, v0, x0, x1), (v1, y1, x0, x1), (v0, v1, x0, u0), (v0, v1, u1, x1)]
            # Lists, not tuples: Dask runs the tasks it finds inside lists only.
            parts = [[*region(*strip), *strip] for strip in strips
                     if strip[0] < strip[1] and strip[2] < strip[3]]
            tasks[(i, j)] = (_blur_patched, source.key(i, j), a, c, parts, r, mode, crop,
                             (y0, y1, x0, x1), keywords)
        else:
            # Margins as wide as the chunk: one blur of the rectangle with its margin.
            tasks[(i, j)] = (_blur_patched, None, 0, 0, [[*region(y0, y1, x0, x1), y0, y1, x0, x1]],
                             r, mode, crop, (y0, y1, x0, x1), keywords)
    return _array(name, tasks, chunks, [m], parts=pieces)


def _widen(chunks, r):
    chunks = list(chunks) or [0]
    chunks[0] += r
    chunks[-1] += r
    return chunks


# ---------------------------------------------------------------------------------------------
# Files: memory-mapped raw bytes and uncompressed TIFF, read and written chunk by chunk


def _read_mapped(path, offset, shape, y0, y1, x0, x1):
    mapped = np.memmap(path, dtype=np.uint8, mode="r", offset=offset, shape=shape)
    part = np.array(mapped[y0:y1, x0:x1])
    del mapped
    return part


def from_memmap(path, shape, *, offset=0, chunks="auto"):
    """A mask (H, W) or image (H, W, 3) of raw bytes in a file at `offset`, as a Dask array
    whose chunks each map the file and copy their rectangle out (workers map the file
    themselves, so nothing of it travels in the graph)."""
    shape = tuple(int(n) for n in shape)
    if len(shape) not in (2, 3) or (len(shape) == 3 and shape[2] != 3):
        raise ValueError(f"from_memmap: shape {shape} is not (H, W) or (H, W, 3)")
    path = os.fspath(path)
    template = da.empty(shape, dtype=np.uint8,
                        chunks=chunks if len(shape) == 2 or chunks != "auto" else
                        ("auto", "auto", -1))
    if len(shape) == 3:
        template = template.rechunk({2: 3})
    name = _name("from-memmap", path, offset, shape, template.chunks,
                 os.stat(path).st_mtime_ns)
    tasks = {}
    for i, j, y0, y1, x0, x1 in _blocks(template.chunks):
        tasks[(i, j)] = (_read_mapped, path, offset, shape, y0, y1, x0, x1)
    return _array(name, tasks, template.chunks, [], 3 if len(shape) == 3 else 0)


def _tiff_layout(path):
    import tifffile
    with tifffile.TiffFile(path) as tiff:
        page = tiff.pages[0]
        contiguous = page.is_contiguous and page.compression == 1 and len(tiff.pages) == 1
        offset = page.dataoffsets[0] if contiguous and page.dataoffsets else None
        if isinstance(page.is_contiguous, tuple):  # older tifffile: (offset, size)
            offset = page.is_contiguous[0] if page.compression == 1 else None
        shape, dtype = page.shape, page.dtype
    if offset is None or dtype != np.uint8 or len(shape) not in (2, 3) or \
            (len(shape) == 3 and shape[2] != 3):
        raise ValueError(f"{path}: not an uncompressed, contiguous 8-bit grey or RGB TIFF "
                         f"(shape {shape}, {dtype}); matte.dask maps only those")
    return offset, tuple(shape)


def from_tiff(path, *, chunks="auto"):
    """An uncompressed TIFF (8-bit grey or RGB, one strip run, as to_tiff and
    tifffile.memmap write it) as a Dask array, read chunk by chunk through memory maps."""
    offset, shape = _tiff_layout(os.fspath(path))
    return from_memmap(path, shape, offset=offset, chunks=chunks)


def _write_mapped(block, path, offset, shape, y0, x0):
    mapped = np.memmap(path, dtype=np.uint8, mode="r+", offset=offset, shape=shape)
    mapped[y0:y0 + block.shape[0], x0:x0 + block.shape[1]] = block
    mapped.flush()
    del mapped
    return np.zeros((1,) * block.ndim, np.uint8)


def _store_mapped(array, path, offset, compute):
    name = _name("store-mapped", array, path, offset)
    source = _Source(array)
    tasks = {}
    for i, j, y0, y1, x0, x1 in _blocks(array.chunks):
        tasks[(i, j)] = (_write_mapped, source.key(i, j), path, offset, array.shape, y0, x0)
    ones = tuple((1,) * len(c) for c in array.chunks[:2])
    done = _array(name, tasks, ones, [array], 1 if array.ndim == 3 else 0)
    if not compute:
        return done
    done.compute()
    return None


def to_memmap(array, path, *, offset=0, compute=True):
    """Write a mask or image into a file of raw bytes (created or extended to its size), each
    chunk through its own memory map. With compute=False, returns the Dask array of the writes."""
    array = _dask_array(array, "to_memmap", "array", either=True)
    path = os.fspath(path)
    size = offset + int(np.prod(array.shape))
    with builtins.open(path, "ab") as file:
        if file.tell() < size:
            file.truncate(size)
    return _store_mapped(array, path, offset, compute)


def to_tiff(array, path, *, compute=True):
    """Write a mask or image as an uncompressed TIFF, chunk by chunk through memory maps (the
    file is laid out by tifffile first). With compute=False, returns the Dask array of the
    writes."""
    import tifffile
    array = _dask_array(array, "to_tiff", "array", either=True)
    path = os.fspath(path)
    made = tifffile.memmap(path, shape=array.shape, dtype=np.uint8,
                           photometric="rgb" if array.ndim == 3 else "minisblack")
    del made
    offset, _ = _tiff_layout(path)
    return _store_mapped(array, path, offset, compute)


# ---------------------------------------------------------------------------------------------
# Batches of files

FileFailure = collections.namedtuple("FileFailure", "index inputs outputs error")
FileFailure.__doc__ = """A file of a map_files batch that failed: its position in the batch, its
inputs and outputs as given, and why (the exception's type and message)."""


def _process_file(function, index, inputs, outputs, read, keywords):
    try:
        call = getattr(matte, function) if isinstance(function, str) else function
        paths = [inputs] if isinstance(inputs, (str, os.PathLike)) else list(inputs)
        options = read if isinstance(read, (list, tuple)) else [read or {}] * len(paths)
        arrays = [np.ascontiguousarray(matte.read(os.fspath(p), **o))
                  for p, o in zip(paths, options)]
        result = call(*arrays, **keywords)
        if isinstance(outputs, (str, os.PathLike)):
            matte.write(os.fspath(outputs), result[0] if isinstance(result, tuple) else result)
        else:
            results = result if isinstance(result, tuple) else (result,)
            for path, value in zip(outputs, results):
                if path is not None:
                    matte.write(os.fspath(path), value)
        return None
    except Exception as error:  # noqa: BLE001 - every failure is the file's report
        return FileFailure(index, inputs, outputs, f"{type(error).__name__}: {error}")


def _function_name(function):
    if isinstance(function, str):
        if not hasattr(matte, function):
            raise ValueError(f"map_files: matte has no function {function!r}")
        return function
    name = getattr(function, "__name__", None)
    if name and getattr(matte, name, None) is function or \
            getattr(sys.modules[__name__], name or "", None) is function:
        return name  # matte's own functions travel by name
    return function


def map_files(function, inputs, outputs, *, read=None, progress=True, client=None, **keywords):
    """Run one matte function over a batch of files, one task per file, each read with
    matte.read and written with matte.write where the task runs (a dask.distributed worker when
    a client is given or running, else the local threads).

    function: a matte function or its name ("blur"); keywords go to it (radius=8, ...).
    inputs: one item per file: a path, or a tuple of paths for the function's array arguments
    in order. outputs: one item per file: a path, or a tuple of paths for a function returning
    a pair (merge_at). read: matte.read's keywords for every input (a dict), or one dict per
    argument (a list). A failure of one file (unreadable, damaged, refused, unwritable) does not
    stop the others: the call returns the list of FileFailure of the files that failed (empty
    when all were written). progress: show Dask's progress bar (distributed's on a cluster; the
    local one on runs longer than a second).
    """
    inputs, outputs = list(inputs), list(outputs)
    if len(inputs) != len(outputs):
        raise ValueError(f"map_files: {len(inputs)} inputs and {len(outputs)} outputs")
    name = _function_name(function)
    matte._check_keywords(getattr(matte, function) if isinstance(function, str) else function,
                          keywords, "map_files")
    tasks = [dask.delayed(_process_file, pure=False)(name, index, i, o, read, keywords)
             for index, (i, o) in enumerate(zip(inputs, outputs))]
    if client is None:
        try:
            from distributed import default_client
            client = default_client()
        except (ImportError, ValueError):
            client = None
    if client is not None:
        futures = client.compute(tasks)
        if progress:
            from distributed import progress as show
            show(futures)
        reports = client.gather(futures)
    elif progress:
        from dask.diagnostics import ProgressBar
        with ProgressBar(minimum=1.0, out=sys.stderr):
            reports = dask.compute(*tasks)
    else:
        reports = dask.compute(*tasks)
    return [report for report in reports if report is not None]


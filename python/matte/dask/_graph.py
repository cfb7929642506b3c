"""Graphs: every output chunk made from the input rectangles it needs."""

import operator
from bisect import bisect_right

import dask
import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

# The smallest chunk side the graphs work on (the Dask configuration key "matte.minimum-chunk",
# in pixels; 1 keeps every chunking as given): finer chunks are merged first, so that the tasks
# stay as few as the pixels, not the chunks, ask for.
MINIMUM_SIDE = 64
# A task may hold input chunks of at most this many times the area of the largest chunk of its
# destination or of that input; past it the input is rechunked to the destination's chunks.
HELD_CHUNKS = 16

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


class _ChunkedArray:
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

    def within(self, y0, y1, x0, x1):
        """A task for array[y0:y1, x0:x1] of a rectangle inside the array, also an empty one
        (zeros of its shape: an empty rectangle meets no chunk)."""
        task = self.rectangle(y0, y1, x0, x1)[0]
        return task if task is not None else (_zeros, y1 - y0, x1 - x0, self.channels)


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


def _minimum_side():
    return max(1, int(dask.config.get("matte.minimum-chunk", MINIMUM_SIDE)))


def _merged(sizes, minimum):
    """The chunks of one axis with runs of neighbours merged so that every chunk but the last is
    `minimum` or more, or `sizes` as they are when every non-empty chunk but the last non-empty
    one already is (an empty chunk costs a task, but no task reads it)."""
    filled = [size for size in sizes if size > 0]
    if all(size >= minimum for size in filled[:-1]):
        return tuple(sizes)
    merged, run = [], 0
    for size in filled:
        run += size
        if run >= minimum:
            merged.append(run)
            run = 0
    if run:
        merged.append(run)
    return tuple(merged)


def _rechunked(array, chunks):
    """`array` in the chunks (rows, columns), its channel axis kept; itself when they are its
    own."""
    chunks = tuple(chunks) + tuple(array.chunks[2:])
    return array if chunks == array.chunks else array.rechunk(chunks)


def _fitted(array, minimum=1):
    """`array` with its chunks merged along each axis to at least the floor of
    "matte.minimum-chunk" and `minimum` (see _merged). Merged along one axis only (rows of one
    pixel, the full width), its chunks grow by as much: past HELD_CHUNKS times the largest
    given chunk (or the side squared), the other axis is cut to keep them near it."""
    side = max(_minimum_side(), minimum)
    rows, columns = (_merged(c, side) for c in array.chunks[:2])
    bound = max(_largest(array.chunks), side * side)
    if max(rows) * max(columns) > HELD_CHUNKS * bound:
        height, width = array.shape[:2]
        if columns == array.chunks[1]:
            columns = _regular(width, max(side, bound // max(rows)))
        elif rows == array.chunks[0]:
            rows = _regular(height, max(side, bound // max(columns)))
    return _rechunked(array, [rows, columns])


def _met_extent(destination, source, shift, length):
    """Along one axis, the largest sum of the source chunks that one destination chunk's range,
    moved by `shift` and clipped to the source's `length`, meets."""
    starts, extent = _starts(source), 0
    for begin, end in zip(_starts(destination)[:-1], _starts(destination)[1:]):
        spans = _spans(starts, max(begin + shift, 0), min(end + shift, length))
        extent = max(extent, sum(starts[k + 1] - starts[k] for k, _, _ in spans))
    return extent


def _largest(chunks):
    return max(chunks[0] or (0,)) * max(chunks[1] or (0,))


def _holds_too_much(destination, source, shifts=(0, 0)):
    """Whether a destination chunk would meet source chunks of more than HELD_CHUNKS times the
    largest chunk of either (a source in tall chunks against a destination in wide ones)."""
    rows = _met_extent(destination.chunks[0], source.chunks[0], shifts[0], source.shape[0])
    columns = _met_extent(destination.chunks[1], source.chunks[1], shifts[1], source.shape[1])
    bound = HELD_CHUNKS * max(_largest(destination.chunks), _largest(source.chunks), 1)
    return rows * columns > bound


def _aligned_with(destination, source):
    """`source` (of the destination's size) as a destination chunk's task may read it: in its
    chunks, floored, or in the destination's when a chunk would otherwise meet too many."""
    source = _fitted(source)
    if source.chunks[:2] != destination.chunks[:2] and _holds_too_much(destination, source):
        source = _rechunked(source, destination.chunks[:2])
    return source


def _facing_with(destination, source, shifts):
    """`source` (of any size, facing the destination moved by `shifts` along the rows and
    columns) as a destination chunk's task may read it: in its chunks, floored, or in regular
    chunks of the destination's largest when a chunk would otherwise meet too many."""
    source = _fitted(source)
    if _holds_too_much(destination, source, shifts):
        source = _rechunked(source, [_regular(length, max(chunks or (1,)) or 1) for length, chunks
                                     in zip(source.shape[:2], destination.chunks[:2])])
    return source


def _regular(length, size):
    return (size,) * (length // size) + ((length % size,) if length % size else ()) or (0,)

"""Graphs: every output chunk made from the input rectangles it needs."""

import operator
from bisect import bisect_right

import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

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

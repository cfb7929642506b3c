"""The blur: each output chunk from the mask's rectangle under it widened by the radius."""

import numpy as np

import matte

from ._graph import _array, _blocks, _ChunkedArray, _cut, _fitted, _name, _spans, _starts, _zeros
from ._inputs import _INT_MAX, _block, _cell, _dask_array


def _gather(pieces, top, bottom, left, right):
    """The source rectangle [top, bottom) x [left, right) copied together from `pieces` (arrays
    with the source position of their corner), which cover it."""
    result = np.empty((max(bottom - top, 0), max(right - left, 0)), np.uint8)
    for piece, y, x in pieces:
        v0, v1 = max(top, y), min(bottom, y + piece.shape[0])
        u0, u1 = max(left, x), min(right, x + piece.shape[1])
        if v0 < v1 and u0 < u1:
            result[v0 - top:v1 - top, u0 - left:u1 - left] = piece[v0 - y:v1 - y, u0 - x:u1 - x]
    return result


def _blur_patched(chunk, top, left, neighbours, regions, parts, radius, mode, crop, window,
                  keywords):
    """One output chunk of the blur. The blur of a source rectangle, cropped or enlarged, has
    its element [0, 0] at the output position (top, left) of the rectangle's corner, and is
    exact wherever the boxes stay inside the rectangle or meet the mask's edges: `chunk` (the
    source chunk under the output chunk, or None) gives most of the output, and the rest comes
    from rectangles, each with the output rectangle it makes exactly: `regions`, gathered from
    the chunk and `neighbours` (the parts of the neighbouring chunks the margins reach, each
    with the source position of its corner), and `parts`, given whole."""
    y0, y1, x0, x1 = window
    result = None
    if chunk is not None:
        result = matte.blur(_block(chunk), radius, mode=mode, crop=crop, **keywords)
        if not result.flags.writeable:
            result = np.array(result)
    pieces = [(chunk, top, left)] + [(piece, y, x) for piece, y, x in neighbours]
    gathered = [[_gather(pieces, ry, rb, rx, rr), ry, rx, *strip]
                for ry, rb, rx, rr, *strip in regions]
    for rectangle, ry, rx, sy0, sy1, sx0, sx1 in gathered + parts:
        part = matte.blur(_block(rectangle), radius, mode=mode, crop=crop, **keywords)
        if result is None:
            result, top, left = part, ry, rx
        else:
            result[sy0 - top:sy1 - top, sx0 - left:sx1 - left] = \
                part[sy0 - ry:sy1 - ry, sx0 - rx:sx1 - rx]
    view = result[y0 - top:y1 - top, x0 - left:x1 - left]
    # A small part of a large margin's blur is copied out, so that its memory goes back at once.
    return np.array(view) if view.size * 2 < result.size else view


def blur(mask, *, radius, mode, crop, cell, allow_slow):
    """matte.blur over a Dask array. Without crop the result is the enlarged mask, r pixels
    larger on every side, chunked as the mask with its first and last chunks r larger; with crop
    it has the mask's own size and chunks. Each output chunk blurs the mask's rectangle under
    it widened by the radius (see help(matte.blur))."""
    m = _dask_array(mask, "blur", "mask")
    keywords = dict(_cell(cell), allow_slow=allow_slow)
    matte.blur(np.zeros((1, 1), np.uint8), 0, mode=mode, crop=crop, **keywords)
    height, width = m.shape
    if height + 2 * radius > _INT_MAX or width + 2 * radius > _INT_MAX:
        raise ValueError("blur: MaskBlur refused its arguments (returned 0 without a report: a "
                         "size or format it does not take)")
    crop = bool(crop)
    r = radius
    # Chunks of at least r: the margins of a chunk then reach one neighbour on each side.
    m = _fitted(m, r)
    if crop:
        chunks = m.chunks
    else:
        chunks = tuple(tuple(_widen(c, r)) for c in m.chunks)
    source = _ChunkedArray(m)
    name = _name("blur", m, r, mode, crop, keywords)
    before, after = (r, r) if crop else (2 * r, 0)

    def bounds(y0, y1, x0, x1):
        """The source rectangle output rows [y0, y1) and columns [x0, x1) read: output row y is
        the box of source rows y - before .. y + after (cropped: y - r .. y + r; enlarged:
        Y - 2r .. Y). Clipped to the mask, so that it may be empty (a mask without rows or
        columns); the library reads zeros past its edges, which are then the mask's."""
        return (min(max(y0 - before, 0), height), min(max(y1 + after, 0), height),
                min(max(x0 - before, 0), width), min(max(x1 + after, 0), width))

    def region(y0, y1, x0, x1):
        """The task of the source rectangle output rows [y0, y1) and columns [x0, x1) read."""
        top, bottom, left, right = bounds(y0, y1, x0, x1)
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
            regions = [[top, bottom, left, right, *strip] for strip in strips
                       if strip[0] < strip[1] and strip[2] < strip[3]
                       for top, bottom, left, right in [bounds(*strip)]]
            # The margins' pixels in the neighbouring chunks: one copy per neighbour and output
            # chunk, cut out of the rectangle all four margins read, so that the neighbour is
            # let go once its own blur has run and its pieces are cut.
            top, bottom, left, right = bounds(y0, y1, x0, x1)
            neighbours = []
            for k, low, high in _spans(rows, top, bottom):
                for n, start, end in _spans(columns, left, right):
                    if (k, n) == (i, j):
                        continue
                    whole = (low, high, start, end) == (0, rows[k + 1] - rows[k], 0,
                                                        columns[n + 1] - columns[n])
                    if whole:
                        neighbours.append([source.key(k, n), rows[k], columns[n]])
                        continue
                    piece = ("matte-margin-" + name, k, n, i, j)
                    pieces[piece] = (_cut, source.key(k, n), (slice(low, high), slice(start, end)))
                    neighbours.append([piece, rows[k] + low, columns[n] + start])
            # Lists, not tuples: Dask runs the tasks it finds inside lists only.
            tasks[(i, j)] = (_blur_patched, source.key(i, j), a, c, neighbours, regions, [], r,
                             mode, crop, (y0, y1, x0, x1), keywords)
        else:
            # Margins as wide as the chunk: one blur of the rectangle with its margin.
            tasks[(i, j)] = (_blur_patched, None, 0, 0, [], [],
                             [[*region(y0, y1, x0, x1), y0, y1, x0, x1]], r, mode, crop,
                             (y0, y1, x0, x1), keywords)
    return _array(name, tasks, chunks, [m], parts=pieces)


def _widen(chunks, r):
    chunks = list(chunks) or [0]
    chunks[0] += r
    chunks[-1] += r
    return chunks

"""The offset family: each destination chunk with the source rectangle that faces it."""

import numpy as np

import matte

from ._graph import (_aligned_with, _array, _blocks, _ChunkedArray, _empty, _facing_with, _fitted,
                     _name, _rechunked, _spans)
from ._inputs import _block, _cell, _dask_array, _dummy, _lendable, _same_size
from ._pool import _empty_like


def _pick(pair, index):
    return pair[index]


def _offset_call(function, placed, sources, destination, dx, dy, keywords, channels):
    """One destination chunk: the export on the chunk and the source rectangles facing it, with
    the offset taken relative to the two."""
    arrays = [_block(s) if s is not None else _empty(c) for s, c in zip(sources, channels)]
    d = _block(destination)
    if function == "merge_at":
        coverage = _block(placed)
        return matte.merge_at(arrays[0], arrays[1], coverage, d, dx=dx, dy=dy, out=_empty_like(d),
                              mask_out=_empty_like(coverage), **keywords)
    return getattr(matte, function)(arrays[0], d, dx=dx, dy=dy, out=_empty_like(d), **keywords)


def _facing_area(chunk):
    """The number of destination pixels a facing chunk ([key, dx, dy, part]) faces."""
    top, bottom, left, right = chunk[3]
    return (bottom - top) * (right - left)


def _cut_facing(array, top, bottom, left, right):
    """A packed copy of the part of a source chunk that faces the destination chunk."""
    return np.array(array[top:bottom, left:right], order="C")


def _palette_at(indices, image, *, palette, **keywords):
    """palette_at with the arguments in the offset family's order (source, destination)."""
    return matte.palette_at(image, palette, indices, **keywords)


def _by_chunk(function, placed, chunks, destination, keywords):
    """One destination chunk from the whole source chunks that face it, one call each at its own
    offset: the library clips each chunk to the destination, so no source rectangle is copied
    together. The chunk that faces most of the destination is called on the whole destination
    chunk and makes the result; every other facing chunk is first cut to the part that faces
    the destination (a call with the whole source chunk took 0.7 to 1.5 ms for a 16-pixel
    column of a 4096-row chunk, against 0.03 ms for the cut and the call), then called in place
    on the result, where it touches only the pixels it faces.
    Every destination pixel faces one source chunk at most and depends on its own byte and the
    one it faces, so the result is the call on the whole source rectangle. Intersect sets the
    pixels its source does not face to 0, so its other chunks are called on copies of the
    destination rectangles they face alone, written into the result; its pixels that face
    nothing are the first call's zeros."""
    export = _palette_at if function == "palette_at" else getattr(matte, function)
    d = _block(destination)

    def facing(source, top, bottom, left, right, whole=True):
        """The chunk, and the columns and rows cut from its front: a chunk that would be copied
        whole, or any with `whole` False, is cut to the part that faces the destination first."""
        if whole and _lendable(source):
            return source, 0, 0
        return _cut_facing(source, top, bottom, left, right), left, top
    # A placed source's pixel (x, y) lands on the destination at (x + dx, y + dy); otherwise the
    # destination pixel (x, y) reads the source at (x + dx, y + dy).
    sign = 1 if placed else -1
    chunks = sorted(chunks, key=_facing_area, reverse=True)
    (source, dx, dy, part), others = chunks[0], chunks[1:]
    source, cut_x, cut_y = facing(source, *part)
    result = export(source, d, dx=dx + sign * cut_x, dy=dy + sign * cut_y, out=_empty_like(d),
                    **keywords)
    for source, dx, dy, (top, bottom, left, right) in others:
        source, cut_x, cut_y = facing(source, top, bottom, left, right, whole=False)
        if function != "intersect":
            export(source, result, dx=dx + sign * cut_x, dy=dy + sign * cut_y, out=result,
                   **keywords)
            continue
        where = (slice(top + sign * dy, bottom + sign * dy),
                 slice(left + sign * dx, right + sign * dx))
        part = np.array(d[where])
        export(source, part, dx=sign * (cut_x - left), dy=sign * (cut_y - top), out=part,
               **keywords)
        result[where] = part
    return result


def _merge_at_by_chunk(chunks, coverage, destination, keywords):
    """One destination chunk of merge_at and its coverage chunk, from the source mask's and the
    source's chunks (chunked alike) that face it, one call each, as _by_chunk: the chunks that
    face most of it make the pair, each other pair of chunks is cut to the part that faces the
    destination and merged in place into both results."""
    d, c = _block(destination), _block(coverage)
    chunks = sorted(chunks, key=_facing_area, reverse=True)
    ((mask, source), dx, dy, (top, bottom, left, right)), others = chunks[0], chunks[1:]
    if _lendable(mask) and _lendable(source):
        top = left = 0
    else:
        mask, source = (_cut_facing(mask, top, bottom, left, right),
                        _cut_facing(source, top, bottom, left, right))
    image, cover = matte.merge_at(mask, source, c, d, dx=dx + left, dy=dy + top,
                                  out=_empty_like(d), mask_out=_empty_like(c), **keywords)
    for (mask, source), dx, dy, (top, bottom, left, right) in others:
        matte.merge_at(_cut_facing(mask, top, bottom, left, right),
                       _cut_facing(source, top, bottom, left, right), cover, image, dx=dx + left,
                       dy=dy + top, out=image, mask_out=cover, **keywords)
    return image, cover


def _facing_chunks(source, placed, dx, dy, y0, y1, x0, x1):
    """The source chunks that meet the rectangle a destination chunk [y0, y1) x [x0, x1) faces,
    each as [key, dx, dy, (top, bottom, left, right)]: the offset of the call on the chunk and
    the destination chunk, and the part of the chunk that faces it."""
    sign = -1 if placed else 1
    height, width = source.array.shape[:2]
    top, bottom = max(y0 + sign * dy, 0), min(y1 + sign * dy, height)
    left, right = max(x0 + sign * dx, 0), min(x1 + sign * dx, width)
    chunks = []
    for i, low, high in _spans(source.rows, top, bottom):
        for j, start, end in _spans(source.columns, left, right):
            row, column = source.rows[i], source.columns[j]
            if placed:
                offset = [column + dx - x0, row + dy - y0]
            else:
                offset = [x0 + dx - column, y0 + dy - row]
            chunks.append([source.key(i, j), *offset, (low, high, start, end)])
    return chunks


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
                  by_chunk, extra=None):
    """The offset family: `sources` (placed alike, all of one size) combined into `destination`
    chunk by chunk. A chunk that faces no source pixel is the destination's own chunk when the
    export leaves such pixels alone (empty_is_identity); otherwise the export runs on it with an
    empty source (intersect: every pixel then faces 0). With `by_chunk`, a chunk that faces
    source pixels is made by one call per facing source chunk (_by_chunk) instead of one call on
    the source rectangle copied together."""
    dst = _ChunkedArray(destination)
    srcs = [_ChunkedArray(s) for s in sources]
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
        if by_chunk and first is not None:
            chunks = _facing_chunks(srcs[0], placed, dx, dy, y0, y1, x0, x1)
            # Lists, not tuples: Dask finds the keys inside lists only.
            if function == "merge_at":
                # The source mask's and the source's chunks of one index, side by side.
                for chunk in chunks:
                    chunk[0] = [chunk[0], srcs[1].key(*chunk[0][1:3])]
                tasks[(i, j)] = (_merge_at_by_chunk, chunks, extra.within(y0, y1, x0, x1),
                                 dst.key(i, j), keywords)
                continue
            tasks[(i, j)] = (_by_chunk, function, placed, chunks, dst.key(i, j), keywords)
            continue
        placed_task = extra.within(y0, y1, x0, x1) if extra is not None else None
        tasks[(i, j)] = (_offset_call, function, placed_task, [r[0] for r in rectangles],
                         dst.key(i, j), rel_dx, rel_dy, keywords, channels)
    return name, tasks, dst


def _fit(destination, sources, placed, dx, dy):
    """The destination in chunks of at least the floor, and the sources in chunks a destination
    chunk's task may hold (see _graph); sources chunked alike stay alike."""
    d = _fitted(destination)
    shifts = (-dy, -dx) if placed else (dy, dx)
    first = _facing_with(d, sources[0], shifts)
    rest = [_rechunked(s, first.chunks[:2]) if s.chunks[:2] == sources[0].chunks[:2] else
            _facing_with(d, s, shifts) for s in sources[1:]]
    return d, [first] + rest


def _tiled(function, source, destination, dx, dy, keywords, empty_is_identity, placed):
    s = _dask_array(source, function, "source")
    d = _dask_array(destination, function, "destination")
    getattr(matte, function)(_dummy(s), _dummy(d), dx=dx, dy=dy, **keywords)
    d, (s,) = _fit(d, [s], placed, dx, dy)
    name, tasks, _ = _offset_array(function, placed, [s], d, dx, dy, keywords, empty_is_identity,
                                   True)
    return _array(name, tasks, d.chunks, [s, d])


def add(source, destination, *, dx, dy, saturate, cell):
    """matte.add over Dask arrays: each destination chunk with the source rectangle placed on it
    at (dx, dy) (see help(matte.add))."""
    return _tiled("add", source, destination, dx, dy, dict(_cell(cell), saturate=saturate), True,
                  True)


def subtract(source, destination, *, dx, dy, saturate, cell):
    """matte.subtract over Dask arrays: each destination chunk with the source rectangle placed
    on it at (dx, dy) (see help(matte.subtract))."""
    return _tiled("subtract", source, destination, dx, dy, dict(_cell(cell), saturate=saturate),
                  True, True)


def difference(source, destination, *, dx, dy, cell):
    """matte.difference over Dask arrays: each destination chunk with the source rectangle
    placed on it at (dx, dy) (see help(matte.difference))."""
    return _tiled("difference", source, destination, dx, dy, _cell(cell), True, True)


def intersect(source, destination, *, dx, dy, bitwise, cell):
    """matte.intersect over Dask arrays: each destination chunk with the source rectangle it
    reads at (x + dx, y + dy); a chunk that faces none becomes 0 (see help(matte.intersect))."""
    return _tiled("intersect", source, destination, dx, dy, dict(_cell(cell), bitwise=bitwise),
                  False, False)


def erode(source, destination, *, dx, dy, saturate, cell):
    """matte.erode over Dask arrays: each destination chunk with the source rectangle it reads
    at (x + dx, y + dy) (see help(matte.erode))."""
    return _tiled("erode", source, destination, dx, dy, dict(_cell(cell), saturate=saturate),
                  True, False)


def dilate(source, destination, *, dx, dy, saturate, cell):
    """matte.dilate over Dask arrays: each destination chunk with the source rectangle it reads
    at (x + dx, y + dy) (see help(matte.dilate))."""
    return _tiled("dilate", source, destination, dx, dy, dict(_cell(cell), saturate=saturate),
                  True, False)


def palette_at(image, palette, indices, *, dx, dy, cell):
    """matte.palette_at over Dask arrays: each image chunk painted from the index rectangle
    placed on it at (dx, dy) (see help(matte.palette_at))."""
    i = _dask_array(image, "palette_at", "image", image=True)
    x = _dask_array(indices, "palette_at", "indices")
    colours = np.asarray(palette)
    matte.palette_at(_dummy(i), colours, _dummy(x), dx=dx, dy=dy, **_cell(cell))
    keywords = dict(_cell(cell), palette=colours)
    i, (x,) = _fit(i, [x], True, dx, dy)
    name, tasks, _ = _offset_array("palette_at", True, [x], i, dx, dy, keywords, True, True)
    return _array(name, tasks, i.chunks, [x, i], channels=3)


def merge_at(source_mask, source, destination_mask, destination, *, dx, dy, threshold, saturate,
             cell):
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
    keywords = dict(_cell(cell), threshold=threshold, saturate=saturate)
    matte.merge_at(_dummy(sm), _dummy(s), _dummy(dm), _dummy(d), dx=dx, dy=dy, **keywords)
    d, (sm, s) = _fit(d, [sm, s], True, dx, dy)
    dm = _aligned_with(d, dm)
    coverage = _ChunkedArray(dm)
    # By chunk when the source mask and the source are chunked alike (their chunks of one index
    # then face the same destination pixels); otherwise their rectangles are copied together.
    name, tasks, dst = _offset_array(f, True, [sm, s], d, dx, dy, keywords, False,
                                     sm.chunks[:2] == s.chunks[:2], extra=coverage)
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

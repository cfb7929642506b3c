"""The functions of the same rectangle of every input, and equalize."""

import dask.array as da
import numpy as np

import matte
from matte import _matte

from ._graph import _aligned_with, _array, _blocks, _ChunkedArray, _fitted, _name, _zeros
from ._inputs import _block, _cell, _dask_array, _dummy, _same_size

# Chunk calls (module-level functions, so that workers find them by name)


def _call(function, arrays, keywords):
    """The export on one chunk of each input; arrays[1] is the destination."""
    return getattr(matte, function)(*[_block(a) for a in arrays], **keywords)


def _call_with_table(function, mask, table, keywords):
    return getattr(matte, function)(_block(mask), table, **keywords)


def _call_palette(image, palette, indices, keywords):
    return matte.palette(_block(image), palette, _block(indices), **keywords)


def _aligned(function, destination, others, make, parts):
    """Every output chunk from the same rectangle of the destination and of `others`: `make`
    turns the tasks of those rectangles ([destination] + others) into the chunk's task."""
    destination = _fitted(destination)
    others = [_aligned_with(destination, other) for other in others]
    sources = [_ChunkedArray(destination)] + [_ChunkedArray(a) for a in others]
    name = _name(function, destination, *others, *parts)
    tasks = {}
    for i, j, y0, y1, x0, x1 in _blocks(destination.chunks):
        # An empty destination chunk meets no chunk of the others: they are empty there too.
        tasks[(i, j)] = make([s.key(i, j) if k == 0 else
                              s.rectangle(y0, y1, x0, x1)[0] or (_zeros, y1 - y0, x1 - x0,
                                                                 s.channels)
                              for k, s in enumerate(sources)])
    return _array(name, tasks, destination.chunks, [destination] + others, sources[0].channels)


def _call_op(source, destination, code, keywords):
    return matte.op(_block(source), _block(destination), code, **keywords)


def op(source, destination, op, *, cell):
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
    m = _fitted(m)
    return da.map_blocks(_point, function, m, arguments, keywords, dtype=np.uint8,
                         name=_name(function, m, arguments, keywords),
                         meta=np.empty((0, 0), np.uint8))


def invert(mask, *, cell):
    """matte.invert over a Dask array, chunk by chunk (see help(matte.invert))."""
    return _point_array("invert", mask, (), _cell(cell))


def threshold(mask, *, threshold, cell):
    """matte.threshold over a Dask array, chunk by chunk (see help(matte.threshold))."""
    return _point_array("threshold", mask, (threshold,), _cell(cell))


def map(mask, table, *, cell):
    """matte.map over a Dask array, chunk by chunk (see help(matte.map))."""
    # Checked by matte itself on a 1 x 1 mask, then passed on as the bytes it accepted.
    checked = np.asarray(table)
    matte.map(np.zeros((1, 1), np.uint8), checked, **_cell(cell))
    return _point_array("map", mask, (checked.astype(np.uint8),), _cell(cell))


def fill(source, destination, *, level, cell):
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


def equalize(mask, *, cell):
    """matte.equalize over a Dask array: the histogram of every chunk summed (a Dask reduction),
    then every chunk mapped through the level table MaskEqualize makes from that histogram."""
    m = _dask_array(mask, "equalize", "mask")
    keywords = _cell(cell)
    matte.equalize(_dummy(m), **keywords)
    m = _fitted(m)
    counts = da.map_blocks(_count, m, new_axis=2, chunks=((1,) * len(m.chunks[0]),
                                                         (1,) * len(m.chunks[1]), (256,)),
                           dtype=np.int64, meta=np.empty((0, 0, 0), np.int64),
                           name=_name("equalize-count", m))
    histogram = counts.sum(axis=(0, 1), dtype=np.int64)
    table = da.map_blocks(_levels, histogram, dtype=np.uint8, meta=np.empty((0,), np.uint8),
                          name=_name("equalize-table", m))
    # Every chunk against the one table chunk, by hand: blockwise(..., concatenate=True) of
    # Dask 2022.12 loses a key when an axis of length 1 is split with an empty chunk.
    chunks = _ChunkedArray(m)
    (table_key,) = table.__dask_keys__()
    tasks = {(i, j): (_call_with_table, "map", chunks.key(i, j), table_key, keywords)
             for i, j, *_ in _blocks(m.chunks)}
    return _array(_name("equalize", m, keywords), tasks, m.chunks, [m, table])


def palette(image, palette, indices, *, cell):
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


def merge(source, destination, mask, *, cell):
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


def merge2(source, destination, source_mask, destination_mask, *, cell):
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

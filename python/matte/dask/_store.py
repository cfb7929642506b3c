"""Writes in blocks: a lazy array stored a block of chunks at a time.

Dask's threaded scheduler walks a chunk grid in its own order (row by row for the blur's graph,
down the columns for map_overlap's), and a function that reads its neighbours' chunks (the blur,
the offset family) needs the next row or column of input chunks before one of output chunks is
done: about two rows or columns of chunks are held at once, so the memory of a plain
`.to_zarr()` grows with the mask's width or height. Stored in blocks of chunk rows and columns,
one block computed after the other, it holds at most one block's chunks and the ring of
neighbours its margins read, whatever the mask's size (that ring is read again for the next
block)."""

import os

import dask
import dask.array as da

from ._inputs import _dask_array


def _spans(sizes, count):
    """[begin, end) of runs of `count` chunks along one axis."""
    starts = [0]
    for size in sizes:
        starts.append(starts[-1] + size)
    chunks = len(sizes)
    return [(starts[k], starts[min(k + count, chunks)]) for k in range(0, chunks, count)]


def _threads():
    return max(2, dask.config.get("num_workers", None) or os.cpu_count() or 1)


def _block_chunks(value, name, default):
    """The chunks of a block along one axis: `value`, or `default`."""
    if value is None:
        return default
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise ValueError(f"store: {name} must be an int of 1 or more, not {value!r}")
    return value


def store(array, target, *, rows=None, columns=None, lock=False, **compute):
    """Write a mask or image into `target` (a Zarr array, a memory map: anything that takes
    numpy blocks by `target[rows, columns] = block`), block of chunks after block, each block
    computed with `dask.compute` (keywords `compute` go to it: scheduler=...). rows, columns:
    the chunk rows and columns of a block (default: the threads of the scheduler, at least 2).
    lock: as for `dask.array.store` (False when every chunk of `array` is a whole chunk of
    `target`)."""
    array = _dask_array(array, "store", "array", either=True)
    if tuple(target.shape) != array.shape:
        raise ValueError(f"store: target {tuple(target.shape)} and array {array.shape} must be "
                         f"of one shape")
    # By default a block has a chunk row for each thread and half as many columns: the peak
    # memory then holds steadiest across mask sizes (docs/dask.md).
    threads = _threads()
    rows = _block_chunks(rows, "rows", threads)
    columns = _block_chunks(columns, "columns", max(2, threads // 2))
    for y0, y1 in _spans(array.chunks[0], rows):
        for x0, x1 in _spans(array.chunks[1], columns):
            region = (slice(y0, y1), slice(x0, x1))
            written = da.store(array[region], target, regions=region, lock=lock, compute=False)
            dask.compute(written, **compute)


def to_zarr(array, url, component=None, *, rows=None, columns=None, overwrite=False,
            **storage):
    """Write a mask or image as a Zarr array of its chunks (regular, as `dask.array.to_zarr`
    wants them), block of chunks after block (see `store`). storage: zarr.open_array's
    keywords (compressor=..., storage_options for fsspec URLs)."""
    import zarr
    array = _dask_array(array, "to_zarr", "array", either=True)
    regular = all(len(set(c[:-1])) <= 1 and (len(c) < 2 or c[-1] <= c[0])
                  for c in array.chunks)
    if not regular:
        raise ValueError("to_zarr: the chunks are irregular (the enlarged blur's first and last "
                         "are r larger); .rechunk() the array first, or crop")
    chunks = tuple(c[0] if c else 1 for c in array.chunks)
    target = zarr.open_array(url, mode="w" if overwrite else "w-", path=component,
                             shape=array.shape, chunks=chunks, dtype=array.dtype, **storage)
    store(array, target, rows=rows, columns=columns)
    return target

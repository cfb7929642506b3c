"""Writes in blocks: a lazy array stored a block of chunks at a time.

Dask's threaded scheduler walks a chunk grid in its own order (row by row for the blur's graph,
down the columns for map_overlap's), and a function that reads its neighbours' chunks (the blur,
the offset family) needs the next row or column of input chunks before one of output chunks is
done: about two rows or columns of chunks are held at once, so the memory of a plain
`.to_zarr()` grows with the mask's width or height. Stored in blocks of chunk rows and columns,
one block computed after the other, it holds at most one block's chunks and the ring of
neighbours its margins read, whatever the mask's size (that ring is read again for the next
block)."""

import contextlib
import os

import dask
import dask.array as da
from dask.callbacks import Callback

from ._inputs import _dask_array


def _spans(sizes, count):
    """(begin, end, chunks) of runs of `count` chunks along one axis: [begin, end) and the
    number of chunks in it."""
    starts = [0]
    for size in sizes:
        starts.append(starts[-1] + size)
    chunks = len(sizes)
    return [(starts[k], starts[min(k + count, chunks)], min(count, chunks - k))
            for k in range(0, chunks, count)]


def _threads():
    return max(2, dask.config.get("num_workers", None) or os.cpu_count() or 1)


def _block_chunks(value, name, default):
    """The chunks of a block along one axis: `value`, or `default`."""
    if value is None:
        return default
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise ValueError(f"store: {name} must be an int of 1 or more, not {value!r}")
    return value


class _Count:
    """A stand-in for the scheduler's sets of tasks, of which the progress bar reads the length."""

    def __init__(self, count):
        self.count = count

    def __len__(self):
        return self.count


class _Share(Callback):
    """Feeds the progress bars `bars` the part done of the whole store while one block runs:
    the blocks before, and the block's tasks finished (of `weight` out of `total`)."""
    STEPS = 10**6

    def __init__(self, bars, before, weight, total):
        super().__init__()
        self.bars, self.before, self.weight, self.total = bars, before, weight, total

    def show(self, part):
        done = round(self.STEPS * (self.before + self.weight * part) / max(self.total, 1))
        state = {"finished": _Count(done), "ready": _Count(self.STEPS - done), "waiting": (),
                 "running": ()}
        for bar in self.bars:
            bar._state = state

    def _posttask(self, key, result, dsk, state, worker_id):
        finished = len(state["finished"])
        left = len(state["ready"]) + len(state["waiting"]) + len(state["running"])
        self.show(finished / max(finished + left, 1))


@contextlib.contextmanager
def _one_bar():
    """Dask's progress bars active around `store` (dask.diagnostics.ProgressBar, in a `with` or
    registered) shown as one bar over all the blocks, not one per block's compute: taken out of
    the active callbacks while the blocks run, started once, fed the part done of the whole
    (by the blocks' chunks), finished once and put back. Yields share(before, weight, total):
    the callback to run a block under."""
    from dask.diagnostics import ProgressBar

    def one_bar(callback):
        # Dask's ProgressBar (2022.12) draws what its timer reads of _state between its _start
        # and _finish; a bar of another make is left to show its bar per block.
        bar = getattr(callback[0], "__self__", None)
        return isinstance(bar, ProgressBar) and all(
            callable(getattr(bar, name, None)) for name in ("_start", "_finish", "_update_bar"))
    taken = [callback for callback in list(Callback.active) if one_bar(callback)]
    bars = [callback[0].__self__ for callback in taken]
    if not bars:
        yield lambda before, weight, total: contextlib.nullcontext()
        return
    Callback.active.difference_update(taken)
    try:
        for bar in bars:
            bar._start(None)
        failed = True
        try:
            yield lambda before, weight, total: _Share(bars, before, weight, total)
            failed = False
        finally:
            for bar in bars:
                bar._finish(None, None, failed)
    finally:
        Callback.active.update(taken)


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
    blocks = [(y, x) for y in _spans(array.chunks[0], rows) for x in _spans(array.chunks[1],
                                                                             columns)]
    # A block's share of the progress bar: its number of chunks.
    total, before = sum(y[2] * x[2] for y, x in blocks), 0
    with _one_bar() as share:
        for (y0, y1, height), (x0, x1, width) in blocks:
            weight = height * width
            region = (slice(y0, y1), slice(x0, x1))
            written = da.store(array[region], target, regions=region, lock=lock, compute=False)
            with share(before, weight, total) as shown:
                dask.compute(written, **compute)
                if shown is not None:
                    shown.show(1.0)
            before += weight


def to_zarr(array, url, component=None, *, rows=None, columns=None, overwrite=False,
            **storage):
    """Write a mask or image as a Zarr array of its chunks (regular, as `dask.array.to_zarr`
    wants them), block of chunks after block (see `store`). storage: zarr.open_array's
    keywords (compressor=..., storage_options for fsspec URLs)."""
    import zarr
    import zarr.errors
    array = _dask_array(array, "to_zarr", "array", either=True)
    # Empty chunks hold nothing and meet no Zarr chunk: regular is what the others are.
    filled = [[size for size in c if size] for c in array.chunks]
    regular = all(len(set(c[:-1])) <= 1 and (len(c) < 2 or c[-1] <= c[0]) for c in filled)
    if not regular and array.size:  # an empty array is stored in any chunks
        raise ValueError("to_zarr: the chunks are irregular (the enlarged blur's first and last "
                         "are r larger); .rechunk() the array first, or crop")
    chunks = tuple(c[0] if c else 1 for c in filled)
    try:
        target = zarr.open_array(url, mode="w" if overwrite else "w-", path=component,
                                 shape=array.shape, chunks=chunks, dtype=array.dtype, **storage)
    except (zarr.errors.ContainsArrayError, zarr.errors.ContainsGroupError) as error:
        error.add_note(f"to_zarr: {url} holds Zarr data already; pass overwrite=True to replace "
                       f"it")
        raise
    store(array, target, rows=rows, columns=columns)
    return target

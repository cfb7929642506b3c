"""Files: memory-mapped raw bytes and uncompressed TIFF, read and written chunk by chunk."""

import builtins
import os

import dask.array as da
import numpy as np

from ._graph import _array, _blocks, _ChunkedArray, _name
from ._inputs import _dask_array


def _read_mapped(path, offset, shape, y0, y1, x0, x1):
    if y0 == y1 or x0 == x1:  # an empty chunk (the file may hold no bytes to map)
        return np.zeros((y1 - y0, x1 - x0) + tuple(shape[2:]), np.uint8)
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
    if block.size:  # an empty chunk writes nothing (and the file may hold no bytes to map)
        mapped = np.memmap(path, dtype=np.uint8, mode="r+", offset=offset, shape=shape)
        mapped[y0:y0 + block.shape[0], x0:x0 + block.shape[1]] = block
        mapped.flush()
        del mapped
    return np.zeros((1,) * block.ndim, np.uint8)


def _store_mapped(array, path, offset, compute):
    name = _name("store-mapped", array, path, offset)
    source = _ChunkedArray(array)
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
    if 0 in array.shape[:2]:
        raise ValueError(f"to_tiff: array must have shape (H, W) or (H, W, 3) with H, W >= 1 "
                         f"(a TIFF holds no empty image, as matte.write says), not {array.shape}")
    path = os.fspath(path)
    made = tifffile.memmap(path, shape=array.shape, dtype=np.uint8,
                           photometric="rgb" if array.ndim == 3 else "minisblack")
    del made
    offset, _ = _tiff_layout(path)
    return _store_mapped(array, path, offset, compute)

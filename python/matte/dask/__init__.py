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


The package's modules: _inputs (the arrays as matte takes them), _pool (reused result
arrays), _graph (output chunks made from input rectangles), _aligned (functions of the same
rectangle of every input, equalize), _offset (the offset family), _blur, _files (memory maps
and TIFF), _store (banded writes), _batches (map_files).
"""

try:
    import dask  # noqa: F401
    import dask.array  # noqa: F401,F811
except ImportError as error:  # pragma: no cover - the message is the point
    raise ImportError(
        "matte.dask needs Dask: install the Debian package python3-dask (and python3-distributed "
        "to run on a cluster): apt-get install python3-dask python3-distributed") from error

import matte
from matte import DEFAULT_CELL, Error, LockError, OutOfMemoryError  # noqa: F401

# matte's OP_ and MODE_ constants, from its export catalogue.
globals().update({constant: getattr(matte, constant) for constant in matte._CONSTANTS})

from . import _aligned, _blur, _offset
from ._batches import FileFailure, map_files
from ._files import from_memmap, from_tiff, to_memmap, to_tiff
from ._inputs import _blockwise, _blockwise_form, _public_function
from ._store import store, to_zarr

# The 18 functions: each with the signature, defaults and docstring matte gives it from the export
# catalogue (without out=), checking its arguments with the same checker as matte's function
# before the graph is built, then building it (_aligned, _offset, _blur).
_BUILDERS = {name: getattr(module, name) for module in (_aligned, _offset, _blur)
             for name in matte.EXPORTS if hasattr(module, name)}
# An export with none of those, whose arrays are masks of one size: its chunks, block by block.
_BUILDERS.update({name: _blockwise(name, matte.CATALOGUE[name]) for name in matte.EXPORTS
                  if name not in _BUILDERS and _blockwise_form(matte.CATALOGUE[name])})
globals().update({name: _public_function(matte.CATALOGUE[name], _BUILDERS[name])
                  for name in matte.EXPORTS if name in _BUILDERS})

__all__ = [
    "Error", "LockError", "OutOfMemoryError",
    *matte.EXPORTS,  # the 18 functions, by the catalogue's short names
    "map_files", "FileFailure", "from_tiff", "to_tiff", "from_memmap", "to_memmap", "store",
    "to_zarr",
    *matte._CONSTANTS, "DEFAULT_CELL",
]

"""The arrays as matte takes them: checked at the call, and each chunk lent as a packed buffer."""

import functools

import dask.array as da
import numpy as np

import matte
from matte import _matte

_INT_MAX = 2**31 - 1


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
    return array if _lendable(array) else np.array(array, order="C")


def _lendable(array):
    """Whether `_block` hands `array` over as it is."""
    if not array.flags.c_contiguous:
        return False
    root = array
    while isinstance(root.base, np.ndarray):
        root = root.base
    return root is array or (root.nbytes == array.nbytes and
                             root.__array_interface__["data"][0] ==
                             array.__array_interface__["data"][0])


def _cell(cell):
    return {} if cell is None else {"cell": cell}


def _public_function(row, build):
    """The matte.dask function of one export's catalogue row: matte's signature without out= and
    mask_out=, each argument that is not an array checked (and converted: a mode name to its
    code, a table to its bytes) by matte's own checker before `build` makes the graph. `build`
    takes the positional arguments in order, the others by keyword."""
    names = matte._parameter_names(row, outs=False)
    checked = [a["keyword"] for a in row["arguments"] if a["role"] not in matte._BUFFER_ROLES]
    positional = [a["keyword"] for a in row["arguments"]
                  if a["form"] == "positional" and a["role"] != "RESULT"]

    def call(*arguments):
        values = dict(zip(names, arguments))
        for keyword in checked:
            values[keyword] = _matte._check(row["short_name"], keyword, values[keyword])
        return build(*[values.pop(keyword) for keyword in positional], **values)

    function = matte._make_function(row, call, outs=False)
    function.__module__ = __name__.rsplit(".", 1)[0]
    function.__doc__ = f"{' '.join((build.__doc__ or '').split())}\n\n{function.__doc__}"
    return function


def _blockwise_form(row):
    """Whether matte.dask can run the export of `row` chunk by chunk on the same rectangle of
    every input: each result byte comes from the same pixel of each input, its arrays are masks
    and one of them is changed."""
    roles = [a["role"] for a in row["arguments"]]
    return (row["reach"] == "pixel" and roles.count("DESTINATION_MASK") == 1 and "dx" not in
            [a["keyword"] for a in row["arguments"]] and
            all(r in ("SOURCE_MASK", "DESTINATION_MASK", "INT", "FLAG", "OPERATOR", "BLUR_MODE",
                      "TABLE") for r in roles))


def _call_blockwise(function, order, values, *blocks):
    """The export on one chunk of each mask (`order` names them), the other values as given."""
    return getattr(matte, function)(**dict(zip(order, (_block(b) for b in blocks))), **values)


def _blockwise(name, row):
    """The builder of an export of that form: every output chunk the export of the same
    rectangle of each mask (the others cut to the destination's chunks)."""
    masks = [a["keyword"] for a in row["arguments"]
             if a["role"] in ("SOURCE_MASK", "DESTINATION_MASK")]
    destination = next(a["keyword"] for a in row["arguments"] if a["role"] == "DESTINATION_MASK")
    positional = [a["keyword"] for a in row["arguments"]
                  if a["form"] == "positional" and a["role"] != "RESULT"]

    def build(*given, cell=None, **keywords):
        values = dict(zip(positional, given), **keywords)
        arrays = {k: _dask_array(values.pop(k), name, k) for k in masks}
        for k, a in arrays.items():
            _same_size(a, arrays[destination], name, k, destination)
        values.update(_cell(cell))
        getattr(matte, name)(**{k: _dummy(a) for k, a in arrays.items()}, **values)
        chunks = arrays[destination].chunks
        return da.map_blocks(functools.partial(_call_blockwise, name, list(arrays), values),
                             *[a.rechunk(chunks) for a in arrays.values()], dtype=np.uint8,
                             meta=np.empty((0, 0), np.uint8))

    build.__doc__ = (f"matte.{name} over Dask arrays: every chunk from the same rectangle of "
                     f"each mask.")
    return build

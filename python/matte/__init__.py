from __future__ import annotations

from typing import Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _matte
from ._matte import (  # noqa: F401
    DEFAULT_CELL, MAX_BLUR_RADIUS, Error, LockError, LossyWriteWarning, OutOfMemoryError,
    __version__, read, write, decode, encode,
)

__doc__ = _matte.__doc__

Mask = npt.NDArray[np.uint8]  # (H, W), C-contiguous
Image = npt.NDArray[np.uint8]  # (H, W, 3), C-contiguous
Cell = Tuple[int, int]
Operator = Union[int, str]  # a name of OPERATORS (with '_' or '-') or a code
BlurMode = Union[int, str]  # a name of BLUR_MODES or a code
Table = Union[Sequence[int], npt.ArrayLike]
Palette = Union[Sequence[Sequence[int]], npt.ArrayLike]

# MaskOp's operators and MaskBlur's modes by name, and their constants OP_ADD ..., MODE_MAX ...
OPERATORS = {name: code for name, code, _rule in _matte._operators}
BLUR_MODES = {name: code for name, code, _rule in _matte._blur_modes}
_CONSTANTS = [f"OP_{name.upper()}" for name in OPERATORS] + [f"MODE_{name.upper()}"
                                                             for name in BLUR_MODES]
globals().update({constant: getattr(_matte, constant) for constant in _CONSTANTS})

# The module's name of each export, and the export's own: {"op": "MaskOp", ...}.
EXPORTS = {short_name: name for short_name, name, _function in _matte._exports}


def _export(function):
    """One of the 18 functions: its rule from the extension, which runs the export."""
    if function.__name__ not in EXPORTS:
        raise AssertionError(f"{function.__name__} is no export of the catalogue")
    function.__doc__ = getattr(_matte, function.__name__).__doc__
    return function


@_export
def op(source: Mask, destination: Mask, op: Operator, *, out: Mask | None = None,
       cell: Cell | None = None) -> Mask:
    return _matte.op(source, destination, op, out, cell)


@_export
def invert(mask: Mask, *, out: Mask | None = None, cell: Cell | None = None) -> Mask:
    return _matte.invert(mask, out, cell)


@_export
def threshold(mask: Mask, threshold: int = 128, *, out: Mask | None = None,
              cell: Cell | None = None) -> Mask:
    return _matte.threshold(mask, threshold, out, cell)


@_export
def map(mask: Mask, table: Table, *, out: Mask | None = None,
        cell: Cell | None = None) -> Mask:
    return _matte.map(mask, table, out, cell)


@_export
def fill(source: Mask, destination: Mask, level: int = 255, *, out: Mask | None = None,
         cell: Cell | None = None) -> Mask:
    return _matte.fill(source, destination, level, out, cell)


@_export
def equalize(mask: Mask, *, out: Mask | None = None, cell: Cell | None = None) -> Mask:
    return _matte.equalize(mask, out, cell)


@_export
def add(source: Mask, destination: Mask, *, dx: int = 0, dy: int = 0, saturate: bool = False,
        out: Mask | None = None, cell: Cell | None = None) -> Mask:
    return _matte.add(source, destination, dx, dy, saturate, out, cell)


@_export
def subtract(source: Mask, destination: Mask, *, dx: int = 0, dy: int = 0,
             saturate: bool = False, out: Mask | None = None,
             cell: Cell | None = None) -> Mask:
    return _matte.subtract(source, destination, dx, dy, saturate, out, cell)


@_export
def difference(source: Mask, destination: Mask, *, dx: int = 0, dy: int = 0,
               out: Mask | None = None, cell: Cell | None = None) -> Mask:
    return _matte.difference(source, destination, dx, dy, out, cell)


@_export
def intersect(source: Mask, destination: Mask, *, dx: int = 0, dy: int = 0,
              bitwise: bool = False, out: Mask | None = None,
              cell: Cell | None = None) -> Mask:
    return _matte.intersect(source, destination, dx, dy, bitwise, out, cell)


@_export
def erode(source: Mask, destination: Mask, *, dx: int = 0, dy: int = 0, saturate: bool = False,
          out: Mask | None = None, cell: Cell | None = None) -> Mask:
    return _matte.erode(source, destination, dx, dy, saturate, out, cell)


@_export
def dilate(source: Mask, destination: Mask, *, dx: int = 0, dy: int = 0,
           saturate: bool = False, out: Mask | None = None,
           cell: Cell | None = None) -> Mask:
    return _matte.dilate(source, destination, dx, dy, saturate, out, cell)


@_export
def blur(mask: Mask, radius: int = 4, mode: BlurMode = "none", *, crop: bool = False,
         cell: Cell | None = None, allow_slow: bool = False) -> Mask:
    return _matte.blur(mask, radius, mode, crop, cell, allow_slow)


@_export
def palette(image: Image, palette: Palette, indices: Mask, *, out: Image | None = None,
            cell: Cell | None = None) -> Image:
    return _matte.palette(image, palette, indices, out, cell)


@_export
def palette_at(image: Image, palette: Palette, indices: Mask, *, dx: int = 0, dy: int = 0,
               out: Image | None = None, cell: Cell | None = None) -> Image:
    return _matte.palette_at(image, palette, indices, dx, dy, out, cell)


@_export
def merge(source: Image | Mask, destination: Image | Mask, mask: Mask, *,
          out: Image | Mask | None = None, cell: Cell | None = None) -> Image | Mask:
    return _matte.merge(source, destination, mask, out, cell)


@_export
def merge2(source: Image | Mask, destination: Image | Mask, source_mask: Mask,
           destination_mask: Mask, *, out: Image | Mask | None = None,
           cell: Cell | None = None) -> Image | Mask:
    return _matte.merge2(source, destination, source_mask, destination_mask, out, cell)


@_export
def merge_at(source_mask: Mask, source: Image | Mask, destination_mask: Mask,
             destination: Image | Mask, *, dx: int = 0, dy: int = 0, threshold: int = 0,
             saturate: bool = False, out: Image | Mask | None = None,
             mask_out: Mask | None = None,
             cell: Cell | None = None) -> Tuple[Image | Mask, Mask]:
    return _matte.merge_at(source_mask, source, destination_mask, destination, dx, dy, threshold,
                           saturate, out, mask_out, cell)


def _check_keywords(function, keywords, caller):
    """TypeError at once for a keyword `function` does not take (as a call of it would raise),
    naming `caller`: for callers that pass the keywords on later, elsewhere."""
    import inspect
    try:
        parameters = inspect.signature(function).parameters
    except (TypeError, ValueError):
        return  # no signature to check against: the call itself will tell
    if any(p.kind is p.VAR_KEYWORD for p in parameters.values()):
        return
    taken = {name for name, p in parameters.items()
             if p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY)}
    for keyword in keywords:
        if keyword not in taken:
            raise TypeError(f"{caller}: {getattr(function, '__name__', function)}() has no "
                            f"keyword {keyword!r}; it takes {', '.join(sorted(taken))}")


from ._batch import FileFailure, map_files  # noqa: E402

_missing = sorted(set(EXPORTS) - set(globals()))
if _missing:
    raise ImportError(f"matte: no function for the exports {', '.join(_missing)}")

__all__ = (["Error", "LockError", "OutOfMemoryError", "LossyWriteWarning"] + list(EXPORTS) + ["read", "write", "decode", "encode", "map_files", "FileFailure"]
           + _CONSTANTS + ["OPERATORS", "BLUR_MODES", "EXPORTS", "DEFAULT_CELL",
                           "MAX_BLUR_RADIUS"])

import os
from typing import Literal, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

Mask = npt.NDArray[np.uint8]  # (H, W), C-contiguous
Image = npt.NDArray[np.uint8]  # (H, W, 3), C-contiguous
Cell = Tuple[int, int]
Operator = Union[
    int,
    Literal[
        "add", "subtract", "difference", "multiply", "multiply_inverse", "multiply-inverse",
        "max", "min", "and", "or", "clear_uncovered", "clear-uncovered", "clear_covered",
        "clear-covered",
    ],
]
BlurMode = Union[int, Literal["product", "max", "none"]]
Table = Union[Sequence[int], npt.ArrayLike]
Palette = Union[Sequence[Sequence[int]], npt.ArrayLike]

class Error(RuntimeError):
    export: str
    reporter: str
    function: int | None
    detail: int | None
    reports: list[tuple[int, int]]

class LockError(Error): ...
class OutOfMemoryError(Error, MemoryError): ...
class LossyWriteWarning(UserWarning): ...

OP_ADD: int
OP_SUBTRACT: int
OP_DIFFERENCE: int
OP_MULTIPLY: int
OP_MULTIPLY_INVERSE: int
OP_MAX: int
OP_MIN: int
OP_AND: int
OP_OR: int
OP_CLEAR_UNCOVERED: int
OP_CLEAR_COVERED: int
MODE_PRODUCT: int
MODE_MAX: int
MODE_NONE: int
DEFAULT_CELL: Tuple[int, int]  # the service's fixed cell size when its default strips are turned off

def op(source: Mask, destination: Mask, op: Operator, *, out: Mask | None = None,
       cell: Cell | None = None) -> Mask: ...
def invert(mask: Mask, *, out: Mask | None = None, cell: Cell | None = None) -> Mask: ...
def threshold(mask: Mask, threshold: int = 128, *, out: Mask | None = None,
              cell: Cell | None = None) -> Mask: ...
def map(mask: Mask, table: Table, *, out: Mask | None = None,
        cell: Cell | None = None) -> Mask: ...
def fill(source: Mask, destination: Mask, level: int = 255, *, out: Mask | None = None,
         cell: Cell | None = None) -> Mask: ...
def equalize(mask: Mask, *, out: Mask | None = None, cell: Cell | None = None) -> Mask: ...
def add(source: Mask, destination: Mask, *, dx: int = 0, dy: int = 0, saturate: bool = False,
        out: Mask | None = None, cell: Cell | None = None) -> Mask: ...
def subtract(source: Mask, destination: Mask, *, dx: int = 0, dy: int = 0,
             saturate: bool = False, out: Mask | None = None,
             cell: Cell | None = None) -> Mask: ...
def difference(source: Mask, destination: Mask, *, dx: int = 0, dy: int = 0,
               out: Mask | None = None, cell: Cell | None = None) -> Mask: ...
def intersect(source: Mask, destination: Mask, *, dx: int = 0, dy: int = 0,
              bitwise: bool = False, out: Mask | None = None,
              cell: Cell | None = None) -> Mask: ...
def erode(source: Mask, destination: Mask, *, dx: int = 0, dy: int = 0, saturate: bool = False,
          out: Mask | None = None, cell: Cell | None = None) -> Mask: ...
def dilate(source: Mask, destination: Mask, *, dx: int = 0, dy: int = 0,
           saturate: bool = False, out: Mask | None = None,
           cell: Cell | None = None) -> Mask: ...
def blur(mask: Mask, radius: int = 4, *, mode: BlurMode = "none", crop: bool = False,
         cell: Cell | None = None) -> Mask: ...
def palette(image: Image, palette: Palette, indices: Mask, *, out: Image | None = None,
            cell: Cell | None = None) -> Image: ...
def palette_at(image: Image, palette: Palette, indices: Mask, *, dx: int = 0, dy: int = 0,
               out: Image | None = None, cell: Cell | None = None) -> Image: ...
def merge(source: Image | Mask, destination: Image | Mask, mask: Mask, *,
          out: Image | Mask | None = None, cell: Cell | None = None) -> Image | Mask: ...
def merge2(source: Image | Mask, destination: Image | Mask, source_mask: Mask,
           destination_mask: Mask, *, out: Image | Mask | None = None,
           cell: Cell | None = None) -> Image | Mask: ...
def merge_at(source_mask: Mask, source: Image | Mask, destination_mask: Mask,
             destination: Image | Mask, *, dx: int = 0, dy: int = 0, threshold: int = 0,
             saturate: bool = False, out: Image | Mask | None = None,
             mask_out: Mask | None = None,
             cell: Cell | None = None) -> Tuple[Image | Mask, Mask]: ...
def read(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], *,
         kind: Literal["auto", "mask", "image"] = "auto",
         channel: Literal["grey", "gray", "r", "g", "b", "a"] | None = None,
         invert: bool = False, drop_alpha: bool = False,
         max_pixels: int = 268435456, page: int = 1) -> Mask | Image: ...
def write(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], array: Mask | Image, *,
          format: Literal["png", "jpeg", "jpg", "tiff", "tif", "webp", "pgm", "ppm", "pnm"]
          | None = None,
          quality: int | None = None, max_pixels: int = 268435456) -> None: ...

"""matte: pixel operations on 8-bit masks and 24-bit images, over numpy arrays.

Masks are C-contiguous uint8 arrays of shape (H, W), images of shape (H, W, 3). See help(matte)
for the rules shared by every function, and each function's docstring for its own.
"""

from ._matte import *  # noqa: F401,F403
from ._matte import __doc__ as _doc, __version__  # noqa: F401

__doc__ = (__doc__ or "") + "\n" + (_doc or "")

__all__ = [
    "Error", "LockError", "OutOfMemoryError", "LossyWriteWarning",
    "op", "invert", "threshold", "map", "fill", "equalize",
    "add", "subtract", "difference", "intersect", "erode", "dilate",
    "blur", "palette", "palette_at", "merge", "merge2", "merge_at",
    "read", "write",
    "OP_ADD", "OP_SUBTRACT", "OP_DIFFERENCE", "OP_MULTIPLY", "OP_MULTIPLY_INVERSE", "OP_MAX",
    "OP_MIN", "OP_AND", "OP_OR", "OP_CLEAR_UNCOVERED", "OP_CLEAR_COVERED",
    "MODE_PRODUCT", "MODE_MAX", "MODE_NONE", "DEFAULT_CELL",
]

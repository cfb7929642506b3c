"""Writes the package's type stubs (matte/__init__.pyi) from the built package: the operator and
mode names and the export names come from the export catalogue (through the extension), each
function's signature from the package's own function. Run by CMake after the extension is built:

    make_stubs.py PACKAGE_PARENT OUTPUT
"""
import inspect
import os
import sys

HEADER = '''# Generated from the export catalogue and the package's signatures by python/make_stubs.py.
import os
from typing import Any, BinaryIO, Callable, Literal, NamedTuple, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

Mask = npt.NDArray[np.uint8]  # (H, W), C-contiguous
Image = npt.NDArray[np.uint8]  # (H, W, 3), C-contiguous
Cell = Tuple[int, int]
Operator = Union[int, Literal[{operators}]]
BlurMode = Union[int, Literal[{modes}]]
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

OPERATORS: dict[str, int]
BLUR_MODES: dict[str, int]
EXPORTS: dict[str, str]  # the module's name of each export: the export's own
CATALOGUE: dict[str, dict]  # each export's row of the export catalogue, by its short name
DEFAULT_CELL: Tuple[int, int]  # the service's fixed cell size when its default strips are off
MAX_BLUR_RADIUS: int
'''

# The file functions are the extension's own, without a Python signature to read.
FILES = '''
def read(path: str | bytes | os.PathLike[str] | os.PathLike[bytes] | BinaryIO, *,
         kind: Literal["auto", "mask", "image"] = "auto",
         channel: Literal["grey", "gray", "r", "g", "b", "a"] | None = None,
         invert: bool = False, drop_alpha: bool = False,
         max_pixels: int = 268435456, page: int = 1) -> Mask | Image: ...
def write(path: str | bytes | os.PathLike[str] | os.PathLike[bytes] | BinaryIO,
          array: Mask | Image, *,
          format: str | None = None,
          quality: int | None = None, max_pixels: int = 268435456) -> None: ...
def decode(buffer: bytes | bytearray | memoryview | npt.NDArray[np.uint8], *,
           kind: Literal["auto", "mask", "image"] = "auto",
           channel: Literal["grey", "gray", "r", "g", "b", "a"] | None = None,
           invert: bool = False, drop_alpha: bool = False,
           max_pixels: int = 268435456, page: int = 1) -> Mask | Image: ...
def encode(array: Mask | Image, format: str, *, quality: int | None = None,
           max_pixels: int = 268435456) -> bytes: ...
class FileFailure(NamedTuple):
    index: int
    inputs: Any
    outputs: Any
    error: str
def map_files(function: Callable[..., Any] | str, inputs: Sequence[Any],
              outputs: Sequence[Any] | None = None, *,
              out_dir: str | os.PathLike[str] | None = None, format: str | None = None,
              read: dict[str, Any] | Sequence[dict[str, Any]] | None = None,
              write: dict[str, Any] | None = None, jobs: int = 1,
              progress: Callable[[int, int, FileFailure | None], Any] | None = None,
              **keywords: Any) -> list[FileFailure]: ...
'''


def quoted(names):
    return ", ".join(f'"{name}"' for name in names)


def signature_text(function):
    parts, keyword_only_started = [], False
    for parameter in inspect.signature(function).parameters.values():
        if parameter.kind is parameter.KEYWORD_ONLY and not keyword_only_started:
            parts.append("*")
            keyword_only_started = True
        text = parameter.name
        if parameter.annotation is not parameter.empty:
            text += f": {parameter.annotation}"
        if parameter.default is not parameter.empty:
            text += f" = {parameter.default!r}"
        parts.append(text)
    returns = inspect.signature(function).return_annotation
    return f"def {function.__name__}({', '.join(parts)}) -> {returns}: ..."


def stubs(matte):
    operators = []
    for name in matte.OPERATORS:
        operators += [name] + ([name.replace("_", "-")] if "_" in name else [])
    modes = list(matte.BLUR_MODES) + list(matte._matte._blur_mode_aliases)
    lines = [HEADER.format(operators=quoted(operators), modes=quoted(modes))]
    lines += [f"{constant}: int" for constant in matte._CONSTANTS]
    lines.append("")
    lines += [signature_text(getattr(matte, name)) for name in matte.EXPORTS]
    lines.append(FILES)
    lines.append(f"__all__ = {matte.__all__!r}")
    return "\n".join(lines) + "\n"


def main():
    parent, output = sys.argv[1], sys.argv[2]
    sys.path.insert(0, parent)
    import matte
    text = stubs(matte)
    try:
        with open(output) as existing:
            if existing.read() == text:
                os.utime(output)  # unchanged: only newer than what it is made from
                return
    except OSError:
        pass
    with open(output, "w") as file:
        file.write(text)


if __name__ == "__main__":
    main()

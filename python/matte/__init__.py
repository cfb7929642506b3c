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
Operator = Union[int, str]  # a name of OPERATORS (any case, '_' or '-') or its code
BlurMode = Union[int, str]  # a name of BLUR_MODES or its code
Table = Union[Sequence[int], npt.ArrayLike]
Palette = Union[Sequence[Sequence[int]], npt.ArrayLike]

# MaskOp's operators and MaskBlur's modes by name, and their constants OP_ADD ..., MODE_MAXIMUM
# ..., named as matte.h names them (MATTE_OP_ADD, MATTE_BLUR_MAXIMUM); MODE_MAX and MODE_NONE
# are the older names of two modes, which every front end still takes.
OPERATORS = {name: code for name, code, _rule, _constant in _matte._operators}
BLUR_MODES = {name: code for name, code, _rule, _constant in _matte._blur_modes}
_CONSTANTS = ([f"OP_{constant}" for _name, _code, _rule, constant in _matte._operators]
              + [f"MODE_{constant}" for _name, _code, _rule, constant in _matte._blur_modes])
globals().update({constant: getattr(_matte, constant) for constant in _CONSTANTS})
for _alias, _code in _matte._blur_mode_aliases.items():
    globals()[f"MODE_{_alias.upper()}"] = _code
    _CONSTANTS.append(f"MODE_{_alias.upper()}")

# The export catalogue, as the extension reads it from include/matte/exports.h: a dict per
# export ("name", "short_name", "function", the detail codes, "summary", "rule", "arguments").
CATALOGUE = {row["short_name"]: row for row in _matte._catalogue}
# The module's name of each export, and the export's own: {"op": "MaskOp", ...}.
EXPORTS = {short_name: row["name"] for short_name, row in CATALOGUE.items()}

# What each role of an argument is in a signature: its annotation, and whether the function
# takes it at all (MaskBlur's result slot is its return value).
_ANNOTATIONS = {
    "SOURCE_MASK": "Mask", "DESTINATION_MASK": "Mask", "INDICES": "Mask", "COVERAGE": "Mask",
    "SOURCE_PICTURE": "Image | Mask", "DESTINATION_PICTURE": "Image | Mask",
    "DESTINATION_IMAGE": "Image", "TABLE": "Table", "PALETTE": "Palette", "INT": "int",
    "FLAG": "bool", "OPERATOR": "Operator", "BLUR_MODE": "BlurMode",
}
# The roles of the array arguments (and of MaskBlur's result slot, which is no argument here).
_BUFFER_ROLES = {"SOURCE_MASK", "DESTINATION_MASK", "SOURCE_PICTURE", "DESTINATION_PICTURE",
                 "DESTINATION_IMAGE", "INDICES", "COVERAGE", "RESULT"}
# The changed buffers, and the keyword that names an array to change in place of each.
_OUTS = {"DESTINATION_MASK": "out", "DESTINATION_PICTURE": "out", "DESTINATION_IMAGE": "out",
         "COVERAGE": "mask_out"}
# Keywords of the module's own, after cell=, that are no argument of the export: the blur's leave
# to read more than the front ends' bound in its cells' margins (services/blur_cells.h).
_FRONT_END_KEYWORDS = {
    "blur": [{"keyword": "allow_slow", "role": "FLAG", "default": 0,
              "help": "run even where the cells make the blur read far more than the mask"}],
}
_CODE_NAMES = {"BLUR_MODE": {code: name for name, code in BLUR_MODES.items()},
               "OPERATOR": {code: name for name, code in OPERATORS.items()}}


def _default(argument):
    """The Python default of an argument that has one: a mode by its name, a flag a bool."""
    value = argument["default"]
    if argument["role"] in _CODE_NAMES:
        return _CODE_NAMES[argument["role"]][value]
    return bool(value) if argument["role"] == "FLAG" else value


def _parameters(row, outs=True):
    """(parameter text, keyword, default or None) of the function of `row`, in order: the
    positional arguments in C order, then the keyword-only ones, then out=, mask_out= and
    cell=."""
    arguments = [a for a in row["arguments"] if a["role"] != "RESULT"]
    positional = [a for a in arguments if a["form"] != "keyword"]
    keyword = [a for a in arguments if a["form"] == "keyword"]
    # The destination first, then MergeImageEx's coverage: the order of the arrays returned.
    changed = sorted((a for a in arguments if a["role"] in _OUTS),
                     key=lambda a: _OUTS[a["role"]] != "out")
    returns = " | ".join(dict.fromkeys(_ANNOTATIONS[a["role"]] for a in changed)) or "Mask"
    if len(changed) > 1:
        returns = "Tuple[" + ", ".join(_ANNOTATIONS[a["role"]] for a in changed) + "]"
    out_annotation = returns.split("[")[-1].split(",")[0].rstrip("]")
    parameters = []
    for a in positional:
        text = f"{a['keyword']}: {_ANNOTATIONS[a['role']]}"
        parameters.append((text, a["keyword"], a if a["form"] == "optional" else None))
    keywords = [(f"{a['keyword']}: {_ANNOTATIONS[a['role']]}", a["keyword"], a) for a in keyword]
    if outs:
        for a in changed:
            annotation = out_annotation if _OUTS[a["role"]] == "out" else "Mask"
            keywords.append((f"{_OUTS[a['role']]}: {annotation} | None", _OUTS[a["role"]], None))
    keywords.append(("cell: Cell | None", "cell", None))
    keywords += [(f"{a['keyword']}: {_ANNOTATIONS[a['role']]}", a["keyword"], a)
                 for a in _FRONT_END_KEYWORDS.get(row["short_name"], [])]
    return parameters, keywords, returns


def _argument_line(argument):
    """One argument in a docstring: "keyword: help, from LOW to HIGH (default D)", from its row."""
    text = f"  {argument['keyword']}: {argument['help']}"
    if argument["role"] in ("INT",):
        text += f", from {argument['low']} to {argument['high']}"
    if argument["role"] in _CODE_NAMES:
        names = ", ".join(f"{name} ({code})" for code, name in _CODE_NAMES[argument["role"]].items())
        text += f": {names}"
    if argument["default"] is not None:
        text += f" (default {_default(argument)!r})"
    return text


def _docstring(row, example):
    """A function's docstring from its catalogue row: the export, its summary and exact rule, its
    arguments, and the extension's example."""
    import textwrap
    rule = textwrap.fill(row["rule"], 96)
    lines = [f"{row['name']}: {row['summary']}.", "", rule]
    if row["short_name"] == "op":
        lines += ["", "The operators (name, code: rule):"]
        lines += [f"  {name}, {code}: {rule_text}" for name, code, rule_text, _c in _matte._operators]
    elif any(a["role"] == "BLUR_MODE" for a in row["arguments"]):
        lines += ["", "The modes (name, code: rule):"]
        lines += [f"  {name}, {code}: {rule_text}" for name, code, rule_text, _c in _matte._blur_modes]
    lines += ["", "Arguments:"]
    lines += [_argument_line(a) for a in row["arguments"] if a["role"] != "RESULT"]
    lines += [_argument_line(a) for a in _FRONT_END_KEYWORDS.get(row["short_name"], [])]
    return "\n".join(lines) + ("\n\n" + example if example else "")


def _function_source(row, call, outs=True):
    """The source of a function of `row` calling `call` with every argument by position."""
    parameters, keywords, returns = _parameters(row, outs)
    texts, names = [], []
    for text, name, default in parameters + [("*", None, None)] + keywords:
        if name is None:
            texts.append(text)
            continue
        names.append(name)
        if default is not None:
            text += f" = {_default(default)!r}"
        elif text.startswith(("out", "mask_out", "cell")):
            text += " = None"
        texts.append(text)
    return ("from __future__ import annotations\n"
            f"def {row['short_name']}({', '.join(texts)}) -> {returns}:\n"
            f"    return {call}({', '.join(names)})\n")


def _parameter_names(row, outs=True):
    """The keywords of the function of `row`, in the order of its signature."""
    parameters, keywords, _returns = _parameters(row, outs)
    return [name for _text, name, _default in parameters + keywords]


def _make_function(row, call=None, outs=True):
    """The function of one export, from its catalogue row: its signature, with the keywords,
    defaults and annotations the row gives, calling `call` (the extension's function of that
    name unless given) with every argument by position."""
    namespace = {"_call": call or getattr(_matte, row["short_name"])}
    exec(_function_source(row, "_call", outs), namespace)
    function = namespace[row["short_name"]]
    function.__module__ = __name__
    function.__doc__ = _docstring(row, getattr(_matte, row["short_name"]).__doc__)
    return function


_missing = sorted(name for name in EXPORTS if not hasattr(_matte, name))
if _missing:
    raise ImportError(f"matte: the extension has no function for the exports "
                      f"{', '.join(_missing)}")
globals().update({short_name: _make_function(row) for short_name, row in CATALOGUE.items()})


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

__all__ = (["Error", "LockError", "OutOfMemoryError", "LossyWriteWarning"] + list(EXPORTS)
           + ["read", "write", "decode", "encode", "map_files", "FileFailure"]
           + _CONSTANTS + ["OPERATORS", "BLUR_MODES", "EXPORTS", "CATALOGUE",
                           "DEFAULT_CELL", "MAX_BLUR_RADIUS"])

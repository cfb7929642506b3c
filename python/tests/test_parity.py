"""One outcome in every front end: each function's bad and edge arguments, made from its rows of
the export catalogue, run through the tool, the module and matte.dask. An argument is accepted by
all three with the same result, or refused by all three, each message naming the argument and
its range in the front end's own words."""
import os
import subprocess

import numpy as np
import pytest

import matte

md = pytest.importorskip("matte.dask")
da = pytest.importorskip("dask.array")

TOOL = os.environ.get("MATTE_TOOL", os.path.join(os.path.dirname(matte.__file__), "..", "..",
                                                 "tools", "matte"))
INT_MIN, INT_MAX = -2**31, 2**31 - 1
H, W = 5, 7
DEFAULT_VALUES = {"OPERATOR": "multiply", "TABLE": list(range(255, -1, -1)),
                  "PALETTE": [[(7 * i) % 256, (3 * i) % 256, (11 * i) % 256] for i in range(256)]}


def arrays(row, height=H, width=W):
    """An array for every buffer argument of `row`: masks and images of one size, seeded."""
    rng = np.random.default_rng(len(row["name"]))
    values = {}
    for a in row["arguments"]:
        image = a["role"] in ("SOURCE_PICTURE", "DESTINATION_PICTURE", "DESTINATION_IMAGE")
        if a["role"] in matte._BUFFER_ROLES and a["role"] != "RESULT":
            shape = (height, width, 3) if image else (height, width)
            values[a["keyword"]] = rng.integers(0, 256, size=shape, dtype=np.uint8)
    return values


def scalars(row):
    return [a for a in row["arguments"] if a["role"] not in matte._BUFFER_ROLES]


def value_cases():
    """(function, keyword, value, accepted) for every argument that is not an array: the ends of
    its range, one past each, beyond 32 bits, a float, a string; names in other spellings."""
    cases = []
    for name, row in matte.CATALOGUE.items():
        for a in scalars(row):
            low, high, kw = a["low"], a["high"], a["keyword"]
            if a["role"] in ("INT", "OPERATOR", "BLUR_MODE"):
                cases += [(name, kw, low, True), (name, kw, high, True), (name, kw, 2.5, False),
                          (name, kw, "nonsense", False), (name, kw, 2**31, False),
                          (name, kw, -2**31 - 1, False)]
                if low > INT_MIN:
                    cases.append((name, kw, low - 1, False))
                if high < INT_MAX:
                    cases.append((name, kw, high + 1, False))
            if a["role"] == "OPERATOR":
                cases += [(name, kw, spelled, True) for spelled in
                          ("multiply-inverse", "Multiply_Inverse", "CLEAR_COVERED", "max")]
            if a["role"] == "BLUR_MODE":
                cases += [(name, kw, spelled, True) for spelled in
                          ("MAXIMUM", "Product", "max", "NONE", "plain")]
    return cases


def module_call(function, row, buffers, values):
    """The call of `function` (matte's or matte.dask's) with the arrays and values of `row`."""
    positional = [buffers.get(a["keyword"], values.get(a["keyword"])) for a in row["arguments"]
                  if a["form"] == "positional" and a["role"] != "RESULT"]
    keywords = {k: v for k, v in values.items()
                if next(a for a in row["arguments"] if a["keyword"] == k)["form"] != "positional"}
    return function(*positional, **keywords)


def primary(result):
    return result[0] if isinstance(result, tuple) else result


def run_module(name, buffers, values):
    try:
        return "accepted", np.asarray(primary(module_call(getattr(matte, name),
                                                            matte.CATALOGUE[name], buffers,
                                                            values)))
    except (TypeError, ValueError, OverflowError) as error:
        return "refused", str(error)


def run_dask(name, buffers, values):
    chunked = {k: da.from_array(v, chunks=(2, 3) + v.shape[2:]) for k, v in buffers.items()}
    try:
        result = module_call(getattr(md, name), matte.CATALOGUE[name], chunked, values)
    except (TypeError, ValueError, OverflowError) as error:
        return "refused", str(error)
    return "accepted", np.asarray(primary(result).compute())


def write_file(path, array):
    matte.write(str(path), array)
    return str(path)


def run_tool(name, buffers, values, tmp_path):
    """The tool's subcommand with the same inputs as files and the values as its words."""
    row = matte.CATALOGUE[name]
    words, files = [TOOL, name.replace("_", "-")], []
    for a in row["arguments"]:
        kw, role = a["keyword"], a["role"]
        if kw in buffers:
            suffix = ".ppm" if buffers[kw].ndim == 3 else ".pgm"
            files.append(write_file(tmp_path / f"{kw}{suffix}", buffers[kw]))
        elif role == "OPERATOR":
            words.append(str(values.get(kw, DEFAULT_VALUES["OPERATOR"])))
        elif role in ("TABLE", "PALETTE"):
            path = tmp_path / f"{kw}.txt"
            rows = np.asarray(values.get(kw, DEFAULT_VALUES[role])).reshape(256, -1)
            path.write_text("\n".join(" ".join(str(v) for v in r) for r in rows) + "\n")
            words += [f"--{kw}", str(path)]
        elif kw in values:
            value = values[kw]
            if role == "FLAG":
                if value:
                    words.append(f"--{kw}")
            else:
                words.append(f"--{kw.replace('_', '-')}={value}")
    changed = next(a for a in row["arguments"] if a["role"] in ("DESTINATION_MASK",
                                                                "DESTINATION_PICTURE",
                                                                "DESTINATION_IMAGE", "RESULT"))
    colour = changed["keyword"] in buffers and buffers[changed["keyword"]].ndim == 3
    output = str(tmp_path / ("out.ppm" if colour else "out.pgm"))
    run = subprocess.run(words + files + [output], capture_output=True, text=True, timeout=120)
    if run.returncode == 0:
        return "accepted", matte.read(output)
    assert run.returncode == 2, run.stderr  # a command-line error
    return "refused", run.stderr


def range_words(argument):
    """How each front end gives an argument's range."""
    low, high = argument["low"], argument["high"]
    python = f"from {low} to {high}"
    tool = [python, f"{low}-{high}"] + (["an int"] if (low, high) == (INT_MIN, INT_MAX) else [])
    return python, tool


def base_values(row):
    return {a["keyword"]: DEFAULT_VALUES[a["role"]] for a in row["arguments"]
            if a["role"] in DEFAULT_VALUES and a["form"] == "positional"}


@pytest.mark.skipif(not os.path.exists(TOOL), reason="the tool is not built")
@pytest.mark.parametrize("name,keyword,value,accepted", value_cases(),
                         ids=lambda v: repr(v) if not isinstance(v, bool) else "")
def test_every_front_end_gives_one_outcome(tmp_path, name, keyword, value, accepted):
    row = matte.CATALOGUE[name]
    argument = next(a for a in row["arguments"] if a["keyword"] == keyword)
    buffers = arrays(row, 3, 4) if name == "blur" else arrays(row)
    values = dict(base_values(row), **{keyword: value})
    if name == "blur" and keyword == "radius":
        values["crop"] = True  # the largest radius, without an enlarged output of its size
    outcomes = {"module": run_module(name, buffers, values),
                "dask": run_dask(name, buffers, values),
                "tool": run_tool(name, buffers, values, tmp_path)}
    kinds = {front: outcome[0] for front, outcome in outcomes.items()}
    assert set(kinds.values()) == {"accepted" if accepted else "refused"}, outcomes
    if accepted:
        want = outcomes["module"][1]
        for front in ("dask", "tool"):
            np.testing.assert_array_equal(outcomes[front][1], want, err_msg=front)
        return
    python_range, tool_ranges = range_words(argument)
    named = argument["role"] in ("OPERATOR", "BLUR_MODE")
    for front in ("module", "dask"):
        message = outcomes[front][1]
        assert f"{name}: " in message and keyword in message, message
        if not named or not isinstance(value, str):
            assert python_range in message or "code " + python_range in message, message
    message = outcomes["tool"][1]
    tool_name = "operator" if argument["role"] == "OPERATOR" else keyword.replace("_", "-")
    assert tool_name in message, message
    assert any(words in message for words in tool_ranges), message


def empty_cases():
    return [(name, shape) for name in matte.CATALOGUE for shape in ((0, 0), (0, W), (H, 0))]


@pytest.mark.parametrize("name,shape", empty_cases(), ids=str)
def test_empty_arrays_give_one_result_in_the_module_and_dask(name, shape):
    row = matte.CATALOGUE[name]
    buffers = arrays(row, *shape)
    values = base_values(row)
    module = run_module(name, buffers, values)
    assert module[0] == "accepted", module
    lazy = run_dask(name, buffers, values)
    assert lazy[0] == "accepted", lazy
    np.testing.assert_array_equal(lazy[1], module[1])


def optional_cases():
    return [(name, a["keyword"]) for name, row in matte.CATALOGUE.items()
            for a in row["arguments"] if a["form"] == "optional"]


@pytest.mark.parametrize("name,keyword", optional_cases(), ids=str)
def test_an_optional_argument_is_the_same_by_position_or_keyword(name, keyword):
    row = matte.CATALOGUE[name]
    argument = next(a for a in row["arguments"] if a["keyword"] == keyword)
    value = argument["high"] if argument["role"] != "BLUR_MODE" else "MAXIMUM"
    if name == "blur":
        value = 3 if keyword == "radius" else value
    buffers = arrays(row)
    leading = [buffers.get(a["keyword"], base_values(row).get(a["keyword"]))
               for a in row["arguments"] if a["form"] == "positional" and a["role"] != "RESULT"]
    for module, finish in ((matte, np.asarray), (md, lambda lazy: lazy.compute())):
        by_keyword = finish(getattr(module, name)(*leading, **{keyword: value}))
        earlier = [a["keyword"] for a in row["arguments"] if a["form"] == "optional"]
        given = [value if k == keyword else next(a for a in row["arguments"]
                                                 if a["keyword"] == k)["default"]
                 for k in earlier[:earlier.index(keyword) + 1]]
        by_position = finish(getattr(module, name)(*leading, *given))
        np.testing.assert_array_equal(by_position, by_keyword, err_msg=module.__name__)


GENERIC = sorted(matte._matte._generic)


@pytest.mark.parametrize("name", GENERIC)
def test_the_generic_form_of_an_export_is_its_own_form(name, rng):
    """The form a new export gets from its catalogue rows alone (the module's, and matte.dask's
    for one of pixels), held to the hand-written form of each export that has both."""
    from matte.dask import _inputs
    row = matte.CATALOGUE[name]
    generic = matte._make_function(row, call=matte._matte._generic[name])
    buffers = {k: rng.integers(0, 256, size=(9, 13), dtype=np.uint8)
               for k in arrays(row, 9, 13)}
    values = base_values(row)
    for a in scalars(row):
        if a["role"] in ("INT",) and a["form"] != "positional":
            values[a["keyword"]] = min(max(100, a["low"]), a["high"])
        if a["role"] == "FLAG":
            values[a["keyword"]] = True
    want = module_call(getattr(matte, name), row, buffers, values)
    np.testing.assert_array_equal(module_call(generic, row, buffers, values), want)
    if _inputs._blockwise_form(row):
        lazy = _inputs._public_function(row, _inputs._blockwise(name, row))
        chunked = {k: da.from_array(v, chunks=(4, 5)) for k, v in buffers.items()}
        np.testing.assert_array_equal(module_call(lazy, row, chunked, values).compute(), want)
    for a in scalars(row):
        if a["role"] == "INT":  # refused by the one checker, as the hand-written form refuses it
            with pytest.raises(OverflowError, match=f"{name}: {a['keyword']} must be from"):
                module_call(generic, row, buffers, dict(values, **{a["keyword"]: 2**40}))


# Empty chunks inside non-empty arrays: every function held to the whole-array call.
@pytest.mark.parametrize("name", sorted(matte.CATALOGUE))
def test_empty_chunks_give_the_whole_array_result(name):
    row = matte.CATALOGUE[name]
    buffers = arrays(row)
    values = base_values(row)
    chunks = ((2, 0, 3), (4, 0, 0, 3))
    chunked = {k: da.from_array(v, chunks=chunks + v.shape[2:]) for k, v in buffers.items()}
    lazy = primary(module_call(getattr(md, name), row, chunked, values))
    np.testing.assert_array_equal(np.asarray(lazy.compute()), run_module(name, buffers, values)[1])

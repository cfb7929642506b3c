"""Arguments as a numpy user expects them: the errors a bad value of every function raises, the
values each one takes, and what help() shows."""
import inspect
import pydoc

import numpy as np
import pytest

import matte

M = np.zeros((6, 5), np.uint8)
I = np.zeros((6, 5, 3), np.uint8)
BIG = 2**40

# (function, call with one bad argument, exception, words the message must hold)
BAD_ARGUMENTS = [
    ("op", lambda: matte.op(M, M.copy(), 2.0), TypeError, "op: op must be an operator"),
    ("op", lambda: matte.op(M, M.copy(), BIG), OverflowError, "op: op must be from"),
    ("op", lambda: matte.op(M, M.copy(), 11), ValueError, "op: op must be from 0 to 10, not 11"),
    ("op", lambda: matte.op(M, M.copy(), "plus"), ValueError, "unknown operator 'plus'"),
    ("op", lambda: matte.op(M, M.copy(), 0, cell=(4, 2.5)), TypeError, "cell height must be an int"),
    ("invert", lambda: matte.invert(M, cell=4), TypeError, "cell must be None or a pair"),
    ("invert", lambda: matte.invert(M, cell=(0, 4)), ValueError, "cell width must be from 1"),
    ("threshold", lambda: matte.threshold(M, threshold=BIG), OverflowError,
     "threshold: threshold must be from -2147483648 to 2147483647, not 1099511627776"),
    ("threshold", lambda: matte.threshold(M, threshold=100.5), TypeError,
     "threshold: threshold must be an int, not float"),
    ("threshold", lambda: matte.threshold(M, "9"), TypeError, "must be an int, not str"),
    ("map", lambda: matte.map(M, 5), TypeError, "map: table must be a sequence"),
    ("map", lambda: matte.map(M, [0.5] * 256), TypeError, "table must hold integers"),
    ("map", lambda: matte.map(M, [300] * 256), ValueError, "table holds a value outside 0..255"),
    ("fill", lambda: matte.fill(M, M.copy(), 300), ValueError,
     "fill: level must be from 0 to 255, not 300"),
    ("fill", lambda: matte.fill(M, M.copy(), 256), ValueError, "level must be from 0 to 255"),
    ("fill", lambda: matte.fill(M, M.copy(), -1), ValueError, "level must be from 0 to 255"),
    ("fill", lambda: matte.fill(M, M.copy(), level=1.0), TypeError, "level must be an int"),
    ("equalize", lambda: matte.equalize(M, out=M.tolist()), TypeError, "out must be a numpy"),
    ("add", lambda: matte.add(M, M.copy(), dx=2**31), OverflowError,
     "add: dx must be from -2147483648 to 2147483647, not 2147483648"),
    ("add", lambda: matte.add(M, M.copy(), dy=-2**31 - 1), OverflowError, "add: dy must be from"),
    ("add", lambda: matte.add(M, M.copy(), saturate="yes"), TypeError,
     "add: saturate must be a bool, not str"),
    ("subtract", lambda: matte.subtract(M, M.copy(), dx=1.5), TypeError, "dx must be an int"),
    ("difference", lambda: matte.difference(M, M.copy(), dy=np.float64(2)), TypeError,
     "dy must be an int, not float64"),
    ("intersect", lambda: matte.intersect(M, M.copy(), bitwise=0.5), TypeError,
     "bitwise must be a bool"),
    ("erode", lambda: matte.erode(M, M.copy(), dx=BIG), OverflowError, "erode: dx"),
    ("dilate", lambda: matte.dilate(M, M.copy(), dy=BIG), OverflowError, "dilate: dy"),
    ("blur", lambda: matte.blur(M, 2.5), TypeError, "blur: radius must be an int, not float"),
    ("blur", lambda: matte.blur(M, 10**8), ValueError,
     f"blur: radius must be from 0 to {matte.MAX_BLUR_RADIUS}, not 100000000"),
    ("blur", lambda: matte.blur(M, matte.MAX_BLUR_RADIUS + 1), ValueError, "radius must be from 0"),
    ("blur", lambda: matte.blur(M, -1), ValueError, "radius must be from 0"),
    ("blur", lambda: matte.blur(M, 2, "soft"), ValueError,
     "unknown mode 'soft'; one of product maximum plain, or a code from 0 to 2"),
    ("blur", lambda: matte.blur(M, 2, 7), ValueError, "blur: mode must be from 0 to 2, not 7"),
    ("blur", lambda: matte.blur(M, 2, 1.0), TypeError, "mode must be a mode name or an int"),
    ("blur", lambda: matte.blur(M, 2, crop="no"), TypeError, "crop must be a bool"),
    ("palette", lambda: matte.palette(I, [[0, 0, 0.5]], M), TypeError, "palette must hold"),
    ("palette_at", lambda: matte.palette_at(I, [[0, 0, 0]], M, dx=0.5), TypeError,
     "palette_at: dx must be an int"),
    ("merge", lambda: matte.merge(I, I.copy(), M, cell=(1, BIG)), OverflowError,
     "merge: cell height must be from 1"),
    ("merge2", lambda: matte.merge2(I, I.copy(), M, M.astype(np.int16)), TypeError,
     "destination_mask must have dtype uint8"),
    ("merge_at", lambda: matte.merge_at(M, M, M, M.copy(), threshold=BIG), OverflowError,
     "merge_at: threshold must be from"),
    ("merge_at", lambda: matte.merge_at(M, M, M, M.copy(), dx=1.0), TypeError,
     "merge_at: dx must be an int"),
    ("merge_at", lambda: matte.merge_at(M, M, M, M.copy(), saturate=[]), TypeError,
     "saturate must be a bool"),
    ("blur", lambda: matte.blur(M, raduis=3), TypeError, "raduis"),
]


@pytest.mark.parametrize("function,call,error,words", BAD_ARGUMENTS,
                         ids=[f"{case[0]}-{index}" for index, case in enumerate(BAD_ARGUMENTS)])
def test_a_bad_argument_raises_a_plain_message(function, call, error, words):
    with pytest.raises(error) as caught:
        call()
    message = str(caught.value)
    assert words in message
    # Never the arrays' contents, pybind11's overload list or a command-line flag.
    for noise in ("array([", "[[0", "incompatible function arguments", "Invoked with", "--"):
        assert noise not in message, message


def test_every_function_has_a_bad_argument_case():
    assert {case[0] for case in BAD_ARGUMENTS} == set(matte.EXPORTS)


@pytest.mark.parametrize("value", [3, np.int8(3), np.uint16(3), np.int64(3), True])
def test_any_integer_is_an_int(value):
    got = matte.threshold(np.array([[2, 3]], np.uint8), value)
    np.testing.assert_array_equal(got, [[255 * (value <= 2), 255]])


def test_the_ends_of_each_range_are_taken():
    m = np.full((3, 4), 200, np.uint8)
    np.testing.assert_array_equal(matte.fill(m, np.zeros_like(m), 0), 0)
    np.testing.assert_array_equal(matte.fill(m, np.zeros_like(m), 255), m)
    assert matte.add(m, m.copy(), dx=2**31 - 1, dy=-2**31).shape == m.shape
    assert matte.blur(np.zeros((1, 1), np.uint8), matte.MAX_BLUR_RADIUS, crop=True).shape == (1, 1)
    assert matte.op(m, m.copy(), matte.OP_CLEAR_COVERED).shape == m.shape


def test_a_mode_is_taken_by_position_or_keyword_by_name_or_code():
    m = np.zeros((9, 9), np.uint8)
    m[4, 4] = 255
    by_keyword = matte.blur(m, 1, mode="maximum")
    for same in (matte.blur(m, 1, "maximum"), matte.blur(m, 1, matte.MODE_MAXIMUM),
                 matte.blur(m, 1, "MAX"), matte.blur(m, 1, matte.MODE_MAX),
                 matte.blur(m, 1, mode=matte.BLUR_MODES["maximum"]),
                 matte.blur(m, radius=1, mode=1)):
        np.testing.assert_array_equal(same, by_keyword)
    assert not np.array_equal(matte.blur(m, 1, "plain"), by_keyword)
    assert matte.MODE_PLAIN == matte.MODE_NONE == 2


def test_operators_by_either_spelling_and_their_constants():
    s, d = np.array([[200, 0]], np.uint8), np.array([[100, 100]], np.uint8)
    want = matte.op(s, d, matte.OP_MULTIPLY_INVERSE)
    np.testing.assert_array_equal(want, [[100 * 55 // 255, 100]])
    for name in ("multiply_inverse", "multiply-inverse", "Multiply-Inverse", "MULTIPLY_INVERSE"):
        np.testing.assert_array_equal(matte.op(s, d, name), want)
    assert matte.OPERATORS["clear_covered"] == matte.OP_CLEAR_COVERED == 10


def test_help_shows_real_signatures_and_one_docstring():
    for name in matte.EXPORTS:
        function = getattr(matte, name)
        text = pydoc.render_doc(function, renderer=pydoc.plaintext)
        assert "PyCapsule" not in text and "object" not in str(inspect.signature(function)), name
        assert function.__doc__.startswith(matte.EXPORTS[name] + ":"), name
    parameters = inspect.signature(matte.blur).parameters
    assert list(parameters) == ["mask", "radius", "mode", "crop", "cell", "allow_slow"]
    assert parameters["mode"].kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert parameters["crop"].kind is inspect.Parameter.KEYWORD_ONLY
    assert str(inspect.signature(matte.add)).startswith(
        "(source: 'Mask', destination: 'Mask', *, dx: 'int' = 0")


def test_the_operators_docstring_names_every_operator_and_code():
    for name, code in matte.OPERATORS.items():
        assert f"\n  {name}, {code}: " in matte.op.__doc__, name


def test_the_module_docstring_is_said_once():
    doc = matte.__doc__
    first = doc.splitlines()[0]
    assert first.startswith("matte:") and doc.count(first) == 1
    assert "See help(matte)" not in doc


def test_all_names_the_exports_constants_and_errors():
    assert set(matte.EXPORTS) <= set(matte.__all__)
    assert {"OP_ADD", "OP_CLEAR_COVERED", "MODE_PRODUCT", "MODE_NONE", "LockError",
            "read", "write"} <= set(matte.__all__)
    for name in matte.__all__:
        assert hasattr(matte, name), name


def test_the_stubs_say_what_the_package_has():
    import ast
    import os
    path = os.path.join(os.path.dirname(matte.__file__), "__init__.pyi")
    tree = ast.parse(open(path).read())
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    for name in matte.EXPORTS:
        stub = [a.arg for a in functions[name].args.args + functions[name].args.kwonlyargs]
        assert stub == list(inspect.signature(getattr(matte, name)).parameters), name
    assigned = {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    assert {c for c in matte.__all__ if c.startswith(("OP_", "MODE_"))} <= assigned


def test_map_files_checks_the_keywords_before_anything_runs(tmp_path):
    dask_layer = pytest.importorskip("matte.dask")
    missing = tmp_path / "not-there.png"
    with pytest.raises(TypeError, match="map_files: blur\\(\\) has no keyword 'raduis'"):
        dask_layer.map_files(matte.blur, [missing], [tmp_path / "out.png"], raduis=3,
                             progress=False)
    with pytest.raises(TypeError, match="raduis"):
        dask_layer.map_files("blur", [missing], [tmp_path / "out.png"], raduis=3, progress=False)
    assert not (tmp_path / "out.png").exists()

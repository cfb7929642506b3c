"""Every function against its numpy model, byte for byte, on seeded random arrays under several
nominal cell sizes, plus the boundary values of each rule."""
import numpy as np
import pytest

import matte
import models
from conftest import CELLS, random_mask

SIZES = [(1, 1), (23, 37), (48, 64), (5, 130)]
OFFSETS = [(0, 0), (3, -2), (-7, 5), (40, 0), (0, -30), (-1000, 0), (2**31 - 1, -(2**31))]


def unchanged(before, *arrays):
    for was, now in zip(before, arrays):
        np.testing.assert_array_equal(was, now)


@pytest.mark.parametrize("cell", CELLS)
@pytest.mark.parametrize("code", list(range(11)))
def test_op(rng, cell, code):
    for h, w in SIZES:
        s, d = random_mask(rng, h, w), random_mask(rng, h, w)
        before = (s.copy(), d.copy())
        got = matte.op(s, d, code, cell=cell)
        np.testing.assert_array_equal(got, models.op(s, d, code))
        unchanged(before, s, d)


def test_op_names_and_constants_are_the_codes():
    names = ["add", "subtract", "difference", "multiply", "multiply_inverse", "max", "min", "and",
             "or", "clear_uncovered", "clear_covered"]
    constants = [matte.OP_ADD, matte.OP_SUBTRACT, matte.OP_DIFFERENCE, matte.OP_MULTIPLY,
                 matte.OP_MULTIPLY_INVERSE, matte.OP_MAX, matte.OP_MIN, matte.OP_AND, matte.OP_OR,
                 matte.OP_CLEAR_UNCOVERED, matte.OP_CLEAR_COVERED]
    s = np.arange(256, dtype=np.uint8).reshape(16, 16)
    d = s[::-1].copy()
    for code, (name, constant) in enumerate(zip(names, constants)):
        assert constant == code
        want = models.op(s, d, code)
        np.testing.assert_array_equal(matte.op(s, d, name), want)
        np.testing.assert_array_equal(matte.op(s, d, name.replace("_", "-")), want)


@pytest.mark.parametrize("cell", CELLS)
def test_point_operations(rng, cell):
    for h, w in SIZES:
        m = random_mask(rng, h, w)
        before = m.copy()
        np.testing.assert_array_equal(matte.invert(m, cell=cell), models.invert(m))
        for t in (-5, 0, 1, 127, 128, 255, 256, 2**31 - 1):
            np.testing.assert_array_equal(matte.threshold(m, t, cell=cell),
                                          models.threshold(m, t))
        table = rng.integers(0, 256, 256)
        np.testing.assert_array_equal(matte.map(m, table, cell=cell), models.map(m, table))
        np.testing.assert_array_equal(matte.map(m, list(range(256)), cell=cell), m)
        np.testing.assert_array_equal(matte.equalize(m, cell=cell), models.equalize(m))
        unchanged([before], m)


@pytest.mark.parametrize("cell", CELLS)
def test_fill(rng, cell):
    for h, w in SIZES:
        s, d = random_mask(rng, h, w), random_mask(rng, h, w)
        for level in (0, 1, 128, 254, 255):
            np.testing.assert_array_equal(matte.fill(s, d, level, cell=cell),
                                          models.fill(s, d, level))


def test_equalize_spreads_partial_coverage(rng):
    # Enough partly covered pixels for a step of several pixels, and the step-0 case.
    m = rng.integers(1, 255, size=(64, 64), dtype=np.uint8)
    got = matte.equalize(m)
    np.testing.assert_array_equal(got, models.equalize(m))
    assert got.max() <= 253 and got[m == 1].max() == 0
    few = np.array([[0, 255, 3, 200]], np.uint8)
    np.testing.assert_array_equal(matte.equalize(few), few)


TILED = [
    ("add", lambda s, d, dx, dy, f: models.add(s, d, dx, dy, f), "saturate"),
    ("subtract", lambda s, d, dx, dy, f: models.subtract(s, d, dx, dy, f), "saturate"),
    ("difference", lambda s, d, dx, dy, f: models.difference(s, d, dx, dy), None),
    ("intersect", lambda s, d, dx, dy, f: models.intersect(s, d, dx, dy, f), "bitwise"),
    ("erode", lambda s, d, dx, dy, f: models.erode(s, d, dx, dy, f), "saturate"),
    ("dilate", lambda s, d, dx, dy, f: models.dilate(s, d, dx, dy, f), "saturate"),
]


@pytest.mark.parametrize("cell", CELLS)
@pytest.mark.parametrize("name,model,flag", TILED, ids=[t[0] for t in TILED])
def test_tiled(rng, cell, name, model, flag):
    function = getattr(matte, name)
    for (sh, sw), (dh, dw) in [((23, 37), (23, 37)), ((10, 7), (31, 29)), ((40, 50), (12, 9)),
                               ((1, 1), (3, 3))]:
        s, d = random_mask(rng, sh, sw), random_mask(rng, dh, dw)
        before = (s.copy(), d.copy())
        for dx, dy in OFFSETS:
            for on in ((False, True) if flag else (False,)):
                keywords = {flag: on} if flag else {}
                got = function(s, d, dx=dx, dy=dy, cell=cell, **keywords)
                np.testing.assert_array_equal(got, model(s, d, dx, dy, on),
                                              err_msg=f"{name} {dx},{dy} {keywords}")
        unchanged(before, s, d)


@pytest.mark.parametrize("cell", CELLS)
def test_blur(rng, cell):
    for h, w in [(1, 1), (23, 37), (9, 64)]:
        m = random_mask(rng, h, w)
        before = m.copy()
        for radius in (0, 1, 2, 5, 17):
            for mode, code in (("product", 0), ("maximum", 1), ("plain", 2), ("MAX", 1), (2, 2)):
                for crop in (False, True):
                    # Tiny cells at r = 17 read far past the bound: asked for explicitly.
                    got = matte.blur(m, radius, mode=mode, crop=crop, cell=cell, allow_slow=True)
                    want = models.blur(m, radius, code, crop)
                    assert got.shape == want.shape
                    np.testing.assert_array_equal(got, want, err_msg=f"r={radius} {mode} {crop}")
        unchanged([before], m)


def test_blur_boundaries():
    one = np.zeros((5, 5), np.uint8)
    one[2, 2] = 255
    got = matte.blur(one, 1)
    assert got.shape == (7, 7) and (got[2:5, 2:5] == 28).all() and got.sum() == 9 * 28
    assert matte.blur(one, 1, mode=matte.MODE_MAX)[3, 3] == 255
    full = np.full((5, 5), 255, np.uint8)
    assert list(matte.blur(full, 1)[0]) == [28, 56, 85, 85, 85, 56, 28]
    inside = matte.blur(full, 1, mode="product", crop=True)
    assert inside[0, 0] == 113 and inside[0, 2] == 170 and inside[2, 2] == 255


@pytest.mark.parametrize("cell", CELLS)
def test_palettes(rng, cell):
    colours = rng.integers(0, 256, size=(256, 3))
    short = [[255, 0, 0], [0, 255, 0], [0, 0, 255]]  # the rest black
    for h, w in SIZES:
        image = random_mask(rng, h, w, 3)
        indices = random_mask(rng, h, w)
        before = (image.copy(), indices.copy())
        for table in (colours, short):
            np.testing.assert_array_equal(matte.palette(image, table, indices, cell=cell),
                                          models.palette(image, table, indices))
        small = random_mask(rng, max(1, h // 2), max(1, w // 3))
        for dx, dy in OFFSETS:
            np.testing.assert_array_equal(
                matte.palette_at(image, colours, small, dx=dx, dy=dy, cell=cell),
                models.palette_at(image, colours, small, dx, dy))
        unchanged(before, image, indices)


@pytest.mark.parametrize("cell", CELLS)
@pytest.mark.parametrize("channels", [3, 1])
def test_merges(rng, cell, channels):
    for h, w in SIZES:
        s, d = random_mask(rng, h, w, channels), random_mask(rng, h, w, channels)
        m, g = random_mask(rng, h, w), random_mask(rng, h, w)
        before = (s.copy(), d.copy(), m.copy(), g.copy())
        np.testing.assert_array_equal(matte.merge(s, d, m, cell=cell), models.merge(s, d, m))
        np.testing.assert_array_equal(matte.merge2(s, d, m, g, cell=cell),
                                      models.merge2(s, d, m, g))
        unchanged(before, s, d, m, g)


@pytest.mark.parametrize("cell", CELLS)
@pytest.mark.parametrize("channels", [3, 1])
def test_merge_at(rng, cell, channels):
    for (sh, sw), (dh, dw) in [((23, 37), (23, 37)), ((10, 7), (31, 29)), ((40, 50), (12, 9))]:
        sm, s = random_mask(rng, sh, sw), random_mask(rng, sh, sw, channels)
        dm, d = random_mask(rng, dh, dw), random_mask(rng, dh, dw, channels)
        before = (sm.copy(), s.copy(), dm.copy(), d.copy())
        for dx, dy in OFFSETS[:5]:
            for threshold in (-1, 0, 128, 255):
                for saturate in (False, True):
                    image, mask = matte.merge_at(sm, s, dm, d, dx=dx, dy=dy, threshold=threshold,
                                                 saturate=saturate, cell=cell)
                    want_image, want_mask = models.merge_at(sm, s, dm, d, dx, dy, threshold,
                                                            saturate)
                    np.testing.assert_array_equal(image, want_image)
                    np.testing.assert_array_equal(mask, want_mask)
        unchanged(before, sm, s, dm, d)


# The rules' boundary values, each as (function, arguments, expected result).
def _m(*values):
    return np.array([values], np.uint8)


BOUNDARIES = [
    ("op add clamps", lambda: matte.op(_m(100), _m(200), "add"), _m(255)),
    ("op subtract is source minus destination", lambda: matte.op(_m(200, 50), _m(50, 200),
                                                                 "subtract"), _m(150, 0)),
    ("op multiply by 255 and 0", lambda: matte.op(_m(255, 0), _m(77, 77), "multiply"), _m(77, 0)),
    ("op clear where 0 / 255", lambda: matte.op(_m(0, 1, 255), _m(9, 9, 9), "clear_uncovered"),
     _m(0, 9, 9)),
    ("threshold 128", lambda: matte.threshold(_m(127, 128)), _m(0, 255)),
    ("fill 128 at 255", lambda: matte.fill(_m(128, 0), _m(0, 7), 255), _m(128, 7)),
    ("subtract saturate clears under 0", lambda: matte.subtract(_m(0, 200), _m(180, 50),
                                                                saturate=True), _m(0, 150)),
    ("intersect bitwise is and", lambda: matte.intersect(_m(60, 127), _m(240, 128),
                                                         bitwise=True), _m(48, 0)),
    ("erode clear", lambda: matte.erode(_m(1, 0), _m(200, 200)), _m(0, 200)),
    ("dilate saturate", lambda: matte.dilate(_m(100, 30), _m(200, 20), saturate=True),
     _m(255, 50)),
    ("merge 254", lambda: matte.merge(_m(200), _m(100), _m(254)), _m(199)),
    ("merge 1", lambda: matte.merge(_m(255, 0), _m(0, 255), _m(1, 1)), _m(1, 254)),
    ("merge2 copies where the destination mask is 0",
     lambda: matte.merge2(_m(9, 9), _m(200, 200), _m(1, 0), _m(0, 0)), _m(9, 200)),
]


@pytest.mark.parametrize("name,call,want", BOUNDARIES, ids=[b[0] for b in BOUNDARIES])
def test_boundaries(name, call, want):
    np.testing.assert_array_equal(call(), want)


def test_merge_at_threshold_tie_copies():
    c, s, d = _m(128, 128), np.array([[[255] * 3] * 2], np.uint8), np.zeros((1, 2, 3), np.uint8)
    image, mask = matte.merge_at(c, s, _m(0, 1), d, threshold=0)
    assert list(image[0, :, 0]) == [255, 128] and list(mask[0]) == [128, 128]

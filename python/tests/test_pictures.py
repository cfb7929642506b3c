"""docs/pictures.py: the cv2/skimage idioms of docs/coming-from-cv2.md held to their numpy models,
the rules where matte differs, and the docs' pictures as the script makes them."""
import os
import sys

import numpy as np
import pytest

import matte
from conftest import SAMPLES, random_mask

DOCS = os.path.join(SAMPLES, "..", "docs")
sys.path.insert(0, DOCS)
import pictures  # noqa: E402  (docs/pictures.py, the script that draws the docs' pictures)


def neighbourhood(mask, reduce, outside):
    """reduce (np.min, np.max) over each 3 x 3 neighbourhood, pixels outside being `outside`."""
    padded = np.pad(mask.astype(np.int64), 1, constant_values=outside)
    h, w = mask.shape
    stack = [padded[y:y + h, x:x + w] for y in range(3) for x in range(3)]
    return reduce(np.stack(stack), axis=0).astype(np.uint8)


def box_sum(mask, radius):
    padded = np.pad(mask.astype(np.int64), radius)
    h, w = mask.shape
    k = 2 * radius + 1
    return sum(padded[y:y + h, x:x + w] for y in range(k) for x in range(k))


@pytest.mark.parametrize("shape", [(1, 1), (1, 9), (7, 1), (23, 31), (64, 40)])
def test_erode3x3_and_dilate3x3_are_cv2s_min_and_max_filters(rng, shape):
    # cv2.erode/dilate with a 3 x 3 kernel and their default border: the outside never wins.
    mask = random_mask(rng, *shape)
    np.testing.assert_array_equal(pictures.erode3x3(mask), neighbourhood(mask, np.min, 255))
    np.testing.assert_array_equal(pictures.dilate3x3(mask), neighbourhood(mask, np.max, 0))


def test_a_box_blur_pass_truncates_its_mean(rng):
    mask = random_mask(rng, 40, 50)
    for radius in (1, 3, 6):
        got = matte.blur(mask, radius, "none", crop=True).astype(np.int64)
        area = (2 * radius + 1) ** 2
        np.testing.assert_array_equal(got, box_sum(mask, radius) // area)  # zeros beyond edges
        rounded = (box_sum(mask, radius) + area // 2) // area
        assert (got <= rounded).all() and (rounded - got).max() == 1


def test_three_box_blurs_are_close_to_a_gaussian(rng):
    radius = 4
    sigma = np.sqrt(radius * (radius + 1))  # 3 passes: 3 * ((2r + 1)^2 - 1) / 12
    mask = np.zeros((120, 120), np.uint8)
    mask[30:90, 40:80] = 255
    got = pictures.gaussian_like(mask, radius).astype(float)
    x = np.arange(-4 * int(sigma) - 1, 4 * int(sigma) + 2)
    kernel = np.exp(-x ** 2 / (2 * sigma ** 2))
    kernel /= kernel.sum()
    gauss = np.apply_along_axis(lambda r: np.convolve(r, kernel, "same"), 0, mask.astype(float))
    gauss = np.apply_along_axis(lambda r: np.convolve(r, kernel, "same"), 1, gauss)
    # Within a few levels of 255 everywhere, and each pass truncates: darker on average.
    assert np.abs(got - gauss).max() < 8
    assert -1.5 < (got - gauss).mean() < 0


def test_composite_truncates_where_cv2_rounds(rng):
    rgb = rng.integers(0, 256, (30, 40, 3), dtype=np.uint8)
    backdrop = rng.integers(0, 256, (30, 40, 3), dtype=np.uint8)
    alpha = random_mask(rng, 30, 40)
    got = pictures.composite(rgb, alpha, backdrop).astype(np.int64)
    a = alpha.astype(np.int64)[..., None]
    weighted = rgb.astype(np.int64) * a + backdrop.astype(np.int64) * (255 - a)
    np.testing.assert_array_equal(got, weighted // 255)
    rounded = np.rint(weighted / 255.0)
    assert (got <= rounded).all() and (rounded - got).max() == 1
    np.testing.assert_array_equal(got[alpha == 255], rgb[alpha == 255])
    np.testing.assert_array_equal(got[alpha == 0], backdrop[alpha == 0])


def test_equalize_keeps_0_and_255_and_never_raises_where_cv2_stretches():
    cat = matte.read(os.path.join(SAMPLES, "chelsea.png"), channel="grey")
    ours, theirs = matte.equalize(cat), pictures.equalize_like_cv2(cat)
    assert (ours <= cat).all()
    np.testing.assert_array_equal(ours[cat == 0], 0)
    np.testing.assert_array_equal(ours[cat == 255], 255)
    assert (theirs > cat).any()  # cv2's rule raises levels
    assert theirs[cat == cat.min()].max() == 0 and theirs[cat == cat.max()].min() == 255


def test_the_two_offset_conventions():
    # add, subtract and difference place the source at (dx, dy): its content moves right/down,
    # as np.roll(source, (dy, dx)) without the wrap; intersect, erode and dilate read the source
    # at (x + dx, y + dy): its content moves left/up.
    source = np.zeros((10, 12), np.uint8)
    source[4, 5] = 200
    empty = np.zeros_like(source)
    placed = matte.add(source, empty, dx=3, dy=2)
    seen = matte.dilate(source, empty, dx=3, dy=2)
    assert list(zip(*np.nonzero(placed))) == [(6, 8)]
    assert list(zip(*np.nonzero(seen))) == [(2, 2)]
    palette = np.zeros((256, 3), np.uint8)
    palette[200] = (1, 2, 3)
    coloured = matte.palette_at(np.zeros((10, 12, 3), np.uint8), palette, source, dx=3, dy=2)
    assert list(zip(*np.nonzero(coloured[..., 0]))) == [(6, 8)]  # palette_at places too
    assert (matte.intersect(source, np.full_like(source, 9), dx=100) == 0).all()
    np.testing.assert_array_equal(matte.add(source, np.full_like(source, 9), dx=100), 9)


def test_multiply_truncates(rng):
    a, b = random_mask(rng, 20, 30), random_mask(rng, 20, 30)
    np.testing.assert_array_equal(matte.op(a, b, "multiply"),
                                  a.astype(np.int64) * b // 255)


def test_the_docs_pictures_are_what_the_script_makes(tmp_path):
    written = pictures.main(["pictures.py", SAMPLES, str(tmp_path)])
    kept = sorted(os.listdir(os.path.join(DOCS, "pictures")))
    assert written == kept
    for name in written:
        with open(os.path.join(DOCS, "pictures", name), "rb") as file:
            assert file.read() == (tmp_path / name).read_bytes(), name
    # Every picture of docs/pictures/ is shown by a page, and every one a page shows exists.
    pages = "".join(open(os.path.join(DOCS, page)).read()
                    for page in ("coming-from-cv2.md", "exports.md"))
    for name in written:
        assert f"(pictures/{name})" in pages, name

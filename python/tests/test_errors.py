"""Failures as exceptions: each kind with the export, function number and detail of its report,
and nothing left in the service's record."""
import numpy as np
import pytest

import matte
from conftest import MEM_CREATE_BUFFER, MEM_LOCK_BUFFER, services

MASK = np.full((8, 8), 9, np.uint8)

# (call with out= so that the first LockBuffer is the export's, export, number, detail)
LOCK_FAILURES = [
    (lambda m: matte.op(m.copy(), m, 0, out=m), "MaskOp", 2, 1),
    (lambda m: matte.invert(m, out=m), "MaskInvert", 6, 1),
    (lambda m: matte.equalize(m, out=m), "MaskEqualize", 6, 1),
    (lambda m: matte.threshold(m, out=m), "MaskThresh", 7, 1),
    (lambda m: matte.map(m, range(256), out=m), "MaskMap", 11, 0),
    (lambda m: matte.fill(m.copy(), m, out=m), "MaskFill", 10, 1),
    (lambda m: matte.add(m.copy(), m, out=m), "MaskAddEx", 3, 1),
    (lambda m: matte.subtract(m.copy(), m, out=m), "MaskSubEx", 4, 1),
    (lambda m: matte.difference(m.copy(), m, out=m), "MaskDiffEx", 5, 1),
    (lambda m: matte.intersect(m.copy(), m, out=m), "MaskAndEx", 7, 1),
    (lambda m: matte.erode(m.copy(), m, out=m), "MaskErosion", 8, 1),
    (lambda m: matte.dilate(m.copy(), m, out=m), "MaskDilation", 9, 1),
    (lambda m: matte.blur(m, 2), "MaskBlur", 12, 1),
    (lambda m: matte.merge(m.copy(), m, m.copy(), out=m), "MergeImage", 13, 0),
    (lambda m: matte.merge2(m.copy(), m, m.copy(), m.copy(), out=m), "MergeImage2", 14, 0),
]


@pytest.mark.parametrize("call,export,function,detail", LOCK_FAILURES,
                         ids=[f[1] for f in LOCK_FAILURES])
def test_lock_failures_raise_lock_error_with_the_report(call, export, function, detail):
    m = MASK.copy()
    services.MemFailNthCall(MEM_LOCK_BUFFER, 1)
    with pytest.raises(matte.LockError) as caught:
        call(m)
    error = caught.value
    assert isinstance(error, matte.Error)
    assert (error.export, error.function, error.detail) == (export, function, detail)
    assert error.reports == [(function, detail)]
    assert export in str(error) and f"function {function}, detail {detail}" in str(error)
    np.testing.assert_array_equal(m, MASK)  # a failed call changes nothing


def test_palette_lock_failures():
    image, indices = np.zeros((4, 4, 3), np.uint8), np.zeros((4, 4), np.uint8)
    for call, export, function, detail in [
            (lambda: matte.palette(image, [[1, 1, 1]], indices, out=image), "ApplyPalette", 0, 0),
            (lambda: matte.palette_at(image, [[1, 1, 1]], indices, out=image), "ApplyPaletteEx",
             1, 1)]:
        services.MemFailNthCall(MEM_LOCK_BUFFER, 1)
        with pytest.raises(matte.LockError) as caught:
            call()
        assert (caught.value.export, caught.value.function, caught.value.detail) == (
            export, function, detail)
    assert not image.any()


def test_memory_failures_raise_out_of_memory_error():
    m, huge = MASK.copy(), (1 << 30, 1 << 30)  # scratch sized by a cell no heap can give
    cases = [
        (lambda: matte.add(m.copy(), m, cell=huge), "MaskAddEx", 3),
        (lambda: matte.intersect(m.copy(), m, cell=huge), "MaskAndEx", 7),
        (lambda: matte.erode(m.copy(), m, cell=huge), "MaskErosion", 8),
        (lambda: matte.palette_at(np.zeros((8, 8, 3), np.uint8), [[0, 0, 0]], m, cell=huge),
         "ApplyPaletteEx", 1),
        (lambda: matte.merge_at(m, m.copy(), m.copy(), m.copy(), cell=huge), "MergeImageEx", 15),
    ]
    for call, export, function in cases:
        with pytest.raises(MemoryError) as caught:
            call()
        error = caught.value
        assert isinstance(error, matte.OutOfMemoryError) and isinstance(error, matte.Error)
        assert (error.export, error.function, error.detail) == (export, function, 0)
    # The blur's scratch is sized by the cells of the mask it creates: the service's default.
    strip = services.MemGetDefaultCellStrip()
    services.MemSetDefaultCellSize(1 << 30, 1 << 30)
    try:
        with pytest.raises(matte.OutOfMemoryError) as caught:
            matte.blur(m, 1)
        assert (caught.value.function, caught.value.detail) == (12, 0)
    finally:
        services.MemSetDefaultCellSize(*matte.DEFAULT_CELL)
        services.MemSetDefaultCellStrip(strip)  # the default cells again: strips


def test_a_buffer_the_blur_cannot_create_raises_lock_error():
    # The first CreateBuffer lends the mask; the second is the blur's enlarged mask.
    services.MemFailNthCall(MEM_CREATE_BUFFER, 2)
    with pytest.raises(matte.LockError) as caught:
        matte.blur(MASK, 3)
    assert (caught.value.export, caught.value.function, caught.value.detail) == ("MaskBlur", 12, 1)
    assert "lock or buffer creation failure" in str(caught.value)


def test_a_report_from_inside_the_blur_names_the_export_that_made_it():
    # The blur's own two locks succeed; the third LockBuffer is MaskOp's (the product).
    services.MemFailNthCall(MEM_LOCK_BUFFER, 4)
    with pytest.raises(matte.LockError) as caught:
        matte.blur(MASK, 1, mode="product", crop=True)
    error = caught.value
    assert error.export == "MaskBlur" and error.reporter == "MaskOp"
    assert (error.function, error.detail) == (2, 1)
    assert "in MaskOp, which it called" in str(error)


def test_a_radius_the_library_would_refuse_is_refused_with_the_limit():
    # MaskBlur itself refuses radii above 2^26 without a report; the module stops at the tool's
    # limit and names it.
    with pytest.raises(ValueError, match=f"radius must be from 0 to {matte.MAX_BLUR_RADIUS}"):
        matte.blur(MASK, (1 << 26) + 1)


def test_a_copy_that_cannot_lock_is_a_lock_error_without_a_report():
    services.MemFailNthCall(MEM_LOCK_BUFFER, 1)  # the pure call's copy of its input
    with pytest.raises(matte.LockError) as caught:
        matte.invert(MASK)
    assert caught.value.function == 6 and caught.value.detail is None
    assert caught.value.reports == []

"""Zero copy, purity, and the arrays each function refuses."""
import tracemalloc

import numpy as np
import pytest

import matte
import models
from conftest import MEM_CREATE_BUFFER, random_mask, services

SIZE = (512, 768)  # 393216 bytes a mask: far above anything else a call allocates


def address(a):
    return a.__array_interface__["data"][0]


IN_PLACE = [
    ("op", lambda s, d: matte.op(s, d, "max", out=d)),
    ("invert", lambda s, d: matte.invert(d, out=d)),
    ("threshold", lambda s, d: matte.threshold(d, 9, out=d)),
    ("map", lambda s, d: matte.map(d, np.arange(256)[::-1], out=d)),
    ("fill", lambda s, d: matte.fill(s, d, 99, out=d)),
    ("equalize", lambda s, d: matte.equalize(d, out=d)),
    ("add", lambda s, d: matte.add(s, d, dx=3, out=d)),
    ("subtract", lambda s, d: matte.subtract(s, d, dy=3, out=d)),
    ("difference", lambda s, d: matte.difference(s, d, out=d)),
    ("intersect", lambda s, d: matte.intersect(s, d, dx=-2, out=d)),
    ("erode", lambda s, d: matte.erode(s, d, dx=1, out=d)),
    ("dilate", lambda s, d: matte.dilate(s, d, dy=-1, out=d)),
    ("merge", lambda s, d: matte.merge(s, d, s, out=d)),
    ("merge2", lambda s, d: matte.merge2(s, d, s, s, out=d)),
]


@pytest.mark.parametrize("name,call", IN_PLACE, ids=[c[0] for c in IN_PLACE])
def test_out_changes_the_array_in_place_without_allocating_its_size(rng, name, call):
    s, d = random_mask(rng, *SIZE), random_mask(rng, *SIZE)
    was = d.copy()
    where = address(d)
    tracemalloc.start()
    try:
        result = call(s, d)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert result is d and address(d) == where
    assert peak < d.nbytes // 4, f"{peak} bytes allocated for a {d.nbytes}-byte array"
    assert not np.array_equal(d, was), "the call should have changed the destination"


def test_images_too_are_changed_in_place(rng):
    image = random_mask(rng, *SIZE, 3)
    indices = random_mask(rng, *SIZE)
    source, corner = random_mask(rng, *SIZE, 3), indices[:9, :9].copy()
    cover = np.zeros(SIZE, np.uint8)
    where = address(image)
    tracemalloc.start()
    try:
        assert matte.palette(image, [[1, 2, 3]] * 256, indices, out=image) is image
        assert matte.palette_at(image, [[4, 5, 6]], corner, dx=5, out=image) is image
        got = matte.merge_at(indices, source, cover, image, out=image, mask_out=cover)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert got[0] is image and got[1] is cover and address(image) == where
    assert peak < cover.nbytes // 4


def test_writes_reach_the_callers_memory(rng):
    # A mask over a bytearray: the export writes the very bytes the caller holds.
    storage = bytearray(random_mask(rng, 16, 16).tobytes())
    mask = np.frombuffer(storage, dtype=np.uint8).reshape(16, 16)
    before = bytes(storage)
    matte.invert(mask, out=mask)
    assert bytes(storage) == bytes(255 - b for b in before)


def test_pure_calls_allocate_one_result_and_leave_inputs(rng):
    s, d = random_mask(rng, *SIZE), random_mask(rng, *SIZE)
    s0, d0 = s.copy(), d.copy()
    tracemalloc.start()
    try:
        result = matte.add(s, d, dx=5, saturate=True)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert result is not d and not np.shares_memory(result, d)
    assert d.nbytes <= peak < 1.25 * d.nbytes
    np.testing.assert_array_equal(s, s0)
    np.testing.assert_array_equal(d, d0)


def test_out_may_be_another_array(rng):
    s, d = random_mask(rng, 20, 30), random_mask(rng, 20, 30)
    out = np.empty_like(d)
    assert matte.op(s, d, "difference", out=out) is out
    np.testing.assert_array_equal(out, matte.op(s, d, "difference"))


def test_one_buffer_is_made_per_array_and_call(rng):
    # Each array is lent once, even when passed twice; a pure call lends its new result too.
    m = random_mask(rng, 8, 8)
    services.MemResetCallCounts()
    matte.merge2(m, m, m, m, out=m)
    assert services.MemCallCount(MEM_CREATE_BUFFER) == 1


def test_read_only_arrays_may_be_read_but_not_written(rng):
    s = random_mask(rng, 4, 4)
    s.flags.writeable = False
    assert matte.invert(s).flags.writeable
    with pytest.raises(ValueError, match="read-only"):
        matte.invert(s, out=s)


def _views():
    base = np.zeros((8, 10), np.uint8)
    return {
        "int16": (base.astype(np.int16), TypeError, "dtype uint8"),
        "float": (base.astype(np.float32), TypeError, "scale by 255 and round"),
        "bool": (base.astype(bool), TypeError, "dtype uint8"),
        "list": (base.tolist(), TypeError, "numpy array"),
        "transposed": (base.T, ValueError, "C-contiguous"),
        "strided": (base[:, ::2], ValueError, "ascontiguousarray"),
        "reversed": (base[::-1], ValueError, "C-contiguous"),
        "1-d": (base.ravel(), ValueError, r"shape \(H, W\)"),
        "image for a mask": (np.zeros((8, 10, 3), np.uint8), ValueError, "mask"),
        "4 channels": (np.zeros((8, 10, 4), np.uint8), ValueError, "shape"),
    }


@pytest.mark.parametrize("kind", list(_views()))
def test_masks_of_the_wrong_kind_are_refused(kind):
    array, error, message = _views()[kind]
    good = np.zeros((8, 10), np.uint8)
    for call in (lambda: matte.invert(array), lambda: matte.op(array, good, 0),
                 lambda: matte.add(good, array), lambda: matte.blur(array, 1),
                 lambda: matte.invert(good, out=array)):
        with pytest.raises(error, match=message):
            call()


def test_images_and_sizes_are_checked():
    mask, image = np.zeros((4, 5), np.uint8), np.zeros((4, 5, 3), np.uint8)
    cases = [
        (lambda: matte.palette(mask, [[0, 0, 0]], mask), r"image of shape \(H, W, 3\)"),
        (lambda: matte.palette(image, [[0, 0, 0]], mask[:3]), "one size"),
        (lambda: matte.op(mask, mask[:3], 0), "one size"),
        (lambda: matte.merge(image, mask, mask), "one shape"),
        (lambda: matte.merge(image, image, mask[:2]), "one size"),
        (lambda: matte.merge_at(mask, image, mask, mask), "both be images or both masks"),
        (lambda: matte.invert(mask, out=np.zeros((4, 4), np.uint8)), "shape"),
        (lambda: matte.op(mask, mask.copy(), 0, out=mask), "shares memory"),
        (lambda: matte.add(mask, mask, out=mask), "shares memory with the source"),
        (lambda: matte.map(mask, range(255)), "256 entries"),
        (lambda: matte.map(mask, [256] * 256), "outside 0..255"),
        (lambda: matte.palette(image, np.zeros((257, 3), int), mask), "n <= 256"),
        (lambda: matte.op(mask, mask, "plus"), "unknown operator"),
        (lambda: matte.blur(mask, 1, mode="soft"), "unknown mode"),
        (lambda: matte.blur(mask, -1), "radius"),
        (lambda: matte.invert(mask, cell=(0, 4)), "cell"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError, match=message):
            call()


def test_empty_arrays_pass_through(rng):
    empty = np.zeros((0, 7), np.uint8)
    assert matte.invert(empty).shape == (0, 7)
    assert matte.add(empty, np.zeros((3, 3), np.uint8)).shape == (3, 3)
    assert matte.blur(empty, 2).shape == (4, 11)


def test_one_array_in_two_places(rng):
    # One handle for both: the whole-mask exports run in place on it; a pure tiled call reads the
    # array as its source and changes a copy of it as its destination.
    a = random_mask(rng, 30, 20)
    was = a.copy()
    assert matte.op(a, a, "add", out=a) is a
    np.testing.assert_array_equal(a, np.minimum(was.astype(int) * 2, 255))
    b = random_mask(rng, 30, 20)
    np.testing.assert_array_equal(matte.add(b, b, dx=3, saturate=True),
                                  models.add(b, b, 3, 0, True))
    m = random_mask(rng, 30, 20)
    np.testing.assert_array_equal(matte.merge2(m, m.copy(), m, m), m)  # blend of equal bytes


def test_cell_chooses_the_nominal_cell_size_of_the_lent_buffers(rng):
    # MaskAddEx locks each cell of its source once: 8 x 6 pixels make 48 cells of 1 x 1, 6 of
    # 4 x 2 (two columns, three rows), one of the default size.
    MEM_LOCK_CELL = 4
    s, d = random_mask(rng, 6, 8), random_mask(rng, 6, 8)
    for cell, cells in [((1, 1), 48), ((4, 2), 6), (None, 1), (matte.DEFAULT_CELL, 1)]:
        services.MemResetCallCounts()
        matte.add(s, d, cell=cell)
        assert services.MemCallCount(MEM_LOCK_CELL) == cells, cell


def _rectangles_read(call):
    """The (x, y, width, height) of every ReadRect the call made: MaskAddEx reads each cell of its
    source's rectangle out of the destination, so these are the source's cells."""
    import ctypes

    class MemCall(ctypes.Structure):
        _fields_ = [("function", ctypes.c_int), ("buffer", ctypes.c_int),
                    ("args", ctypes.c_int * 4), ("result", ctypes.c_int)]

    MEM_READ_RECT = 6
    services.MemStartRecording()
    try:
        call()
    finally:
        services.MemStopRecording()
    record, rectangles = MemCall(), []
    for index in range(services.MemRecordedCallCount()):
        services.MemGetRecordedCall(index, ctypes.byref(record))
        if record.function == MEM_READ_RECT:
            rectangles.append(tuple(record.args))
    return rectangles


def test_default_cells_are_the_services_full_width_strips(rng):
    # Wider than 256 and taller than one strip: the service's strips give two full-width cells,
    # where its nominal 256 x 256 would give 2 x 15 squares.
    width = 300
    rows = services.MemGetDefaultCellStrip() // width
    height = rows + 105
    s, d = random_mask(rng, height, width), random_mask(rng, height, width)
    expected = models.add(s, d, 3, 5, False)
    got = []
    assert _rectangles_read(lambda: got.append(matte.add(s, d, dx=3, dy=5))) == [
        (3, 5, width, rows), (3, 5 + rows, width, height - rows)]
    np.testing.assert_array_equal(got[0], expected)
    squares = _rectangles_read(lambda: matte.add(s, d, cell=matte.DEFAULT_CELL))
    assert len(squares) == 2 * -(-height // 256)
    assert {(w, h) for _, _, w, h in squares} >= {(256, 256), (width - 256, 256)}

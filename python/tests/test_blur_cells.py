"""The blur's cells: chosen for the radius when cell= is not given, and a call whose cells would
read past the bound refused with the figure unless allow_slow=True."""
import ctypes

import numpy as np
import pytest

import matte
from conftest import random_mask, services

MEM_CREATE_BUFFER, MEM_READ_RECT_FILLED = 9, 7


class MemCall(ctypes.Structure):
    _fields_ = [("function", ctypes.c_int), ("buffer", ctypes.c_int),
                ("args", ctypes.c_int * 4), ("result", ctypes.c_int)]


def recorded(call):
    services.MemStartRecording()
    try:
        result = call()
    finally:
        services.MemStopRecording()
    record, calls = MemCall(), []
    for index in range(services.MemRecordedCallCount()):
        services.MemGetRecordedCall(index, ctypes.byref(record))
        calls.append((record.function, tuple(record.args)))
    return result, calls


def test_past_the_bound_is_refused_with_the_figure_and_the_way_out(rng):
    m = random_mask(rng, 40, 50)
    with pytest.raises(ValueError) as refused:
        matte.blur(m, 1450, cell=(1, 1))
    text = str(refused.value)
    assert text.startswith("blur: with 1x1 cells a blur of radius 1450 reads 7.299e+13 bytes")
    assert "give cell= a larger cell (e.g. 2950x1470) or leave it out" in text
    assert text.endswith("or allow_slow=True")
    # Asked for explicitly, a small one runs, with the bytes of the chosen cells.
    with pytest.raises(ValueError):
        matte.blur(m, 6, cell=(1, 1))
    np.testing.assert_array_equal(matte.blur(m, 6, cell=(1, 1), allow_slow=True),
                                  matte.blur(m, 6))
    with pytest.raises(TypeError, match="allow_slow"):
        matte.blur(m, 6, allow_slow="yes")


def test_without_cell_the_strips_are_tall_enough_for_the_radius(rng):
    # The service's strips of a 2304-wide enlarged mask are 227 rows: at r = 128 eleven of them
    # would read 1.9x the mask in margins; five of 461 rows read 0.92x. At r = 1 the service's
    # own strips serve; at r = 400 no strip reads less than the mask (2r rows and columns of
    # 2848): one strip, which reads least.
    m = random_mask(rng, 2048, 2048)
    for radius, strips in ((1, 9), (128, 5), (400, 1)):
        blurred, calls = recorded(lambda: matte.blur(m, radius))
        reads = [args for function, args in calls if function == MEM_READ_RECT_FILLED]
        enlarged = (2048 + 2 * radius) ** 2
        margin = sum(w * h for _, _, w, h in reads) - enlarged
        assert len(reads) == strips, (radius, reads)
        assert margin <= m.size or strips == 1, (radius, margin)
        assert blurred.shape == (2048 + 2 * radius,) * 2
        del blurred


def test_cell_gives_the_blurs_own_cells_too(rng):
    m = random_mask(rng, 30, 20)
    _, calls = recorded(lambda: matte.blur(m, 2, cell=(8, 4)))
    reads = [args for function, args in calls if function == MEM_READ_RECT_FILLED]
    # The enlarged 24 x 34 mask in 8 x 4 cells: 3 x 9 of them, each read with its 4-pixel margin.
    assert len(reads) == 27
    assert {(w, h) for _, _, w, h in reads} == {(12, 8), (12, 6)}

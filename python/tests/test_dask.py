"""matte.dask against the whole-array matte call, byte for byte, under many chunkings: on the
local threads, on a two-process cluster, on a Zarr mask larger than the memory the process may
use, and over batches of files."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

da = pytest.importorskip("dask.array", reason="matte.dask needs python3-dask (apt-get install "
                                              "python3-dask python3-distributed)")
import dask  # noqa: E402

import matte  # noqa: E402
import matte.dask as md  # noqa: E402
import models  # noqa: E402
from conftest import EXAMPLES, SAMPLES, random_mask, services  # noqa: E402

MEM_LOCK_BUFFER = 2

# Chunkings of a 37 x 23 mask: one chunk, rows of 1, columns of 1, irregular, small squares.
CHUNKINGS = {
    "one chunk": (-1, -1),
    "1-row chunks": (1, -1),
    "1-column chunks": (-1, 1),
    "irregular": ((5, 1, 20, 11), (3, 1, 19)),
    "2 x 3": (2, 3),
    "with empty chunks": ((0, 17, 0, 20), (23, 0)),
}
H, W = 37, 23


def chunked(array, chunks):
    if array.ndim == 3:
        chunks = tuple(chunks) + (3,)
    return da.from_array(array, chunks=chunks)


def same(lazy, whole, what=""):
    assert isinstance(lazy, da.Array), what
    got = lazy.compute()
    assert got.dtype == np.uint8 and got.shape == whole.shape, what
    np.testing.assert_array_equal(got, whole, err_msg=str(what))


@pytest.fixture(autouse=True)
def threads():
    # Chunks kept as given, down to 1 pixel (by default finer ones than 64 are merged first), so
    # that the graphs are tried on thin and empty chunks at these small sizes.
    with dask.config.set({"scheduler": "threads", "num_workers": 4, "matte.minimum-chunk": 1}):
        yield


# ---------------------------------------------------------------------------------------------
# Functions of the same rectangle: every chunking of destination and inputs, each against each


def aligned_calls(rng):
    s, d, t = random_mask(rng, H, W), random_mask(rng, H, W), random_mask(rng, H, W)
    image, other = random_mask(rng, H, W, 3), random_mask(rng, H, W, 3)
    table = rng.integers(0, 256, 256)
    palette = rng.integers(0, 256, size=(200, 3))
    return [
        ("op multiply", lambda m, c: m.op(c(s), c(d), "multiply"), ()),
        ("op code 10", lambda m, c: m.op(c(s), c(d), 10), ()),
        ("op clear_covered", lambda m, c: m.op(c(s), c(d), m.OP_CLEAR_COVERED), ()),
        ("invert", lambda m, c: m.invert(c(d)), ()),
        ("threshold", lambda m, c: m.threshold(c(d), 77), ()),
        ("map", lambda m, c: m.map(c(d), table), ()),
        ("fill", lambda m, c: m.fill(c(s), c(d), 200), ()),
        ("equalize", lambda m, c: m.equalize(c(d)), ()),
        ("palette", lambda m, c: m.palette(c(image), palette, c(t)), ()),
        ("merge image", lambda m, c: m.merge(c(image), c(other), c(t)), ()),
        ("merge mask", lambda m, c: m.merge(c(s), c(d), c(t)), ()),
        ("merge2", lambda m, c: m.merge2(c(image), c(other), c(t), c(s)), ()),
    ]


@pytest.mark.parametrize("chunks", list(CHUNKINGS), ids=list(CHUNKINGS))
def test_aligned_functions_equal_the_whole_call(rng, chunks):
    other_chunks = list(CHUNKINGS.values())
    for name, call, _ in aligned_calls(rng):
        whole = call(matte, lambda a: a)
        # The destination in this chunking, the other inputs in every chunking in turn.
        for k, second in enumerate(other_chunks):
            count = [0]

            def c(a):
                count[0] += 1
                return chunked(a, CHUNKINGS[chunks] if count[0] == 1 else second)
            same(call(md, c), whole, (name, chunks, k))


def random_chunks(rng, length):
    """A random chunking of one axis of `length`, with empty chunks anywhere (also on an axis of
    length 0 or 1, and several in a row)."""
    sizes, left = [], length
    while left > 0:
        size = int(rng.integers(0, min(left, 7) + 1)) if rng.random() < 0.8 else 0
        sizes.append(size)
        left -= size
    sizes += [0] * int(rng.integers(0, 3))
    order = rng.permutation(len(sizes)) if rng.random() < 0.5 else range(len(sizes))
    return tuple(sizes[k] for k in order) or (0,)


def every_function_calls(rng, h, w, hs, ws, dx, dy):
    """Each of the 18 functions (and the blur's modes, cropped and not) on masks and images of
    (h, w) and sources of (hs, ws), as (name, call(module, chunk))."""
    d, s, t = random_mask(rng, h, w), random_mask(rng, hs, ws), random_mask(rng, h, w)
    image, other, small = random_mask(rng, h, w, 3), random_mask(rng, h, w, 3), \
        random_mask(rng, hs, ws, 3)
    palette, table = rng.integers(0, 256, size=(256, 3)), rng.integers(0, 256, 256)
    calls = [
        ("op", lambda m, c: m.op(c(t), c(d), "subtract")),
        ("invert", lambda m, c: m.invert(c(d))),
        ("threshold", lambda m, c: m.threshold(c(d), 90)),
        ("map", lambda m, c: m.map(c(d), table)),
        ("fill", lambda m, c: m.fill(c(t), c(d), 170)),
        ("equalize", lambda m, c: m.equalize(c(d))),
        ("palette", lambda m, c: m.palette(c(image), palette, c(d))),
        ("palette_at", lambda m, c: m.palette_at(c(image), palette, c(s), dx=dx, dy=dy)),
        ("merge", lambda m, c: m.merge(c(image), c(other), c(d))),
        ("merge2", lambda m, c: m.merge2(c(image), c(other), c(d), c(t))),
        ("merge_at", lambda m, c: m.merge_at(c(s), c(small), c(t), c(image), dx=dx, dy=dy,
                                             threshold=40)),
        ("merge_at grey", lambda m, c: m.merge_at(c(s), c(s), c(t), c(d), dx=dx, dy=dy)),
    ]
    calls += [(f"{f} {k}", lambda m, c, f=f, k=k: getattr(m, f)(c(s), c(d), dx=dx, dy=dy, **k))
              for f, k in OFFSET_FUNCTIONS]
    calls += [(f"blur {r} {mode} {crop}", lambda m, c, r=r, mode=mode, crop=crop:
               m.blur(c(d), r, mode=mode, crop=crop))
              for r in (0, 2, 5) for mode in ("none", "max", "product") for crop in (False, True)]
    return calls


@pytest.mark.parametrize("floor", [1, 3])
def test_every_function_under_random_chunkings_with_empty_chunks(rng, floor):
    """Masks of 0 to 8 pixels a side, every input in its own random chunking with empty chunks
    (on axes of length 0 and 1 too), at random offsets: each result the whole call's; with the
    chunks as given, and merged to 3 pixels or more first."""
    dask.config.set({"matte.minimum-chunk": floor})  # undone by the fixture's context
    for trial in range(40 if floor == 1 else 15):
        h, w, hs, ws = (int(n) for n in rng.integers(0, 9, 4))
        dx, dy = (int(n) for n in rng.integers(-10, 11, 2))
        for name, call in every_function_calls(rng, h, w, hs, ws, dx, dy):
            whole = call(matte, lambda a: a)

            def c(a):
                chunks = (random_chunks(rng, a.shape[0]), random_chunks(rng, a.shape[1]))
                return da.from_array(a, chunks=chunks + ((3,) if a.ndim == 3 else ()))
            lazy = call(md, c)
            for got, want in zip(*((lazy, whole) if isinstance(whole, tuple) else
                                   ((lazy,), (whole,)))):
                same(got, want, (name, trial, h, w, hs, ws, dx, dy))


def test_fine_chunks_are_merged_to_the_floor_and_the_radius(rng):
    """With the default floor (64 pixels a side): rows of one pixel merged (and the full width
    cut, so that a chunk does not grow to 64 whole rows), the blur's chunks at least r, chunks
    of the floor and more kept as given; each result the whole call's."""
    m, small = random_mask(rng, 300, 2000), random_mask(rng, 150, 230)
    with dask.config.set({"matte.minimum-chunk": 64}):
        cases = [
            ((1, -1), lambda c: md.invert(c), matte.invert(m), 64, 16 * 64 * 64),
            ((1, 1), lambda c: md.blur(chunked(small, (1, 1)), 100, crop=True),
             matte.blur(small, 100, crop=True), 100, 16 * 100 * 100),
            ((-1, 1), lambda c: md.threshold(c, 50), matte.threshold(m, 50), 64, 16 * 300 * 64),
            ((64, 100), lambda c: md.add(c, c, dx=70), matte.add(m, m.copy(), dx=70), 64,
             64 * 100),
        ]
        for chunks, call, whole, side, area in cases:
            lazy = call(chunked(m, chunks))
            same(lazy, whole, chunks)
            assert all(c >= side for c in filled_but_last(lazy.chunks)), (chunks, lazy.chunks)
            assert max(lazy.chunks[0]) * max(lazy.chunks[1]) <= area, (chunks, lazy.chunks)
        assert md.invert(chunked(m, (64, 100))).chunks == chunked(m, (64, 100)).chunks
        assert len(md.invert(chunked(m, (1, -1))).chunks[1]) > 1  # the width cut


def test_tall_chunks_against_wide_ones_are_rechunked_to_the_destinations(rng):
    """A destination in rows of one pixel and an input in columns of one: each destination
    chunk would read every input chunk (the whole input held by one task); the input is
    rechunked to the destination's chunks first, so each task reads a few."""
    from dask.core import get_dependencies
    d, s, small = random_mask(rng, 60, 50), random_mask(rng, 60, 50), random_mask(rng, 45, 40)
    rows, columns = (1, -1), (-1, 1)
    cases = [
        (md.op(chunked(s, columns), chunked(d, rows), "add"), matte.op(s, d, "add")),
        (md.merge(chunked(s, columns), chunked(d, rows), chunked(s, columns)),
         matte.merge(s, d, s)),
        (md.add(chunked(small, columns), chunked(d, rows), dx=7, dy=-3),
         matte.add(small, d, dx=7, dy=-3)),
        (md.erode(chunked(small, columns), chunked(d, rows), dx=-9, dy=20),
         matte.erode(small, d, dx=-9, dy=20)),
    ]
    for k, (lazy, whole) in enumerate(cases):
        same(lazy, whole, k)
        graph = dict(lazy.__dask_graph__())
        read = max(len(get_dependencies(graph, key)) for key in lazy.__dask_keys__()[0])
        assert read <= 4, (k, read)


def test_cell_sizes_are_passed_on(rng):
    d, s = random_mask(rng, H, W), random_mask(rng, H, W)
    for cell in [(1, 7), (9, 1), (3, 5)]:
        same(md.add(chunked(s, (4, 5)), chunked(d, (6, 7)), dx=3, dy=-2, cell=cell),
             matte.add(s, d, dx=3, dy=-2, cell=cell), cell)
        same(md.blur(chunked(d, (4, 5)), 3, mode="max", cell=cell),
             matte.blur(d, 3, mode="max", cell=cell), cell)
        same(md.equalize(chunked(d, (4, 5)), cell=cell), matte.equalize(d, cell=cell), cell)


# ---------------------------------------------------------------------------------------------
# The offset family


OFFSET_FUNCTIONS = [
    ("add", {}), ("add", {"saturate": True}), ("subtract", {}), ("subtract", {"saturate": True}),
    ("difference", {}), ("intersect", {}), ("intersect", {"bitwise": True}), ("erode", {}),
    ("erode", {"saturate": True}), ("dilate", {}), ("dilate", {"saturate": True}),
]


def offsets(size, source):
    """Every sign and size along one axis: wholly outside on both sides, at the edges, within a
    chunk, past a chunk, and the int extremes."""
    return [-(2**31), -(size + source + 3), -source, -source + 1, -9, -1, 0, 1, 2, 7, size - 1,
            size, size + 40, 2**31 - 1]


@pytest.mark.parametrize("function,keywords", OFFSET_FUNCTIONS,
                         ids=[f"{f}-{'-'.join(k) or 'plain'}" for f, k in OFFSET_FUNCTIONS])
def test_offset_family_equals_the_whole_call(rng, function, keywords):
    d, s = random_mask(rng, H, W), random_mask(rng, 13, 17)
    s[rng.random(s.shape) < 0.2] = 0  # zero source bytes: the rules that leave d alone
    source_chunks = [(-1, -1), (1, 3), (4, 5), ((6, 0, 7), (1, 16))]
    destination_chunks = [(-1, -1), (1, -1), (-1, 1), (2, 3), ((5, 1, 20, 11), (3, 1, 19))]
    rows, columns = offsets(H, 13), offsets(W, 17)
    for n, (dy, dx) in enumerate([(y, x) for y in rows for x in columns]):
        whole = getattr(matte, function)(s, d, dx=dx, dy=dy, **keywords)
        sc = source_chunks[n % len(source_chunks)]
        dc = destination_chunks[(n // len(source_chunks)) % len(destination_chunks)]
        lazy = getattr(md, function)(chunked(s, sc), chunked(d, dc), dx=dx, dy=dy, **keywords)
        same(lazy, whole, (function, dx, dy, sc, dc))


def owning(array, chunks):
    """`array` in chunks that own their bytes (as Zarr's and other functions' results do): they
    are handed to the export whole, not cut to the part a destination chunk faces."""
    return chunked(array, chunks).map_blocks(np.copy, dtype=np.uint8)


@pytest.mark.parametrize("function,keywords", OFFSET_FUNCTIONS,
                         ids=[f"{f}-{'-'.join(k) or 'plain'}" for f, k in OFFSET_FUNCTIONS])
def test_offset_family_on_source_chunks_that_own_their_bytes(rng, function, keywords):
    d, s = random_mask(rng, H, W), random_mask(rng, 13, 17)
    s[rng.random(s.shape) < 0.2] = 0
    source_chunks = [(1, 3), (4, 5), ((6, 0, 7), (1, 16)), (-1, -1)]
    destination_chunks = [(2, 3), ((5, 1, 20, 11), (3, 1, 19)), (1, -1)]
    rows, columns = offsets(H, 13)[1:-1], offsets(W, 17)[1:-1]
    for n, (dy, dx) in enumerate([(y, x) for y in rows for x in columns]):
        sc = source_chunks[n % len(source_chunks)]
        dc = destination_chunks[(n // len(source_chunks)) % len(destination_chunks)]
        lazy = getattr(md, function)(owning(s, sc), owning(d, dc), dx=dx, dy=dy, **keywords)
        same(lazy, getattr(matte, function)(s, d, dx=dx, dy=dy, **keywords),
             (function, dx, dy, sc, dc))


def test_offset_family_with_larger_sources_and_one_array_twice(rng):
    d, s = random_mask(rng, 20, 15), random_mask(rng, 41, 33)
    for function, keywords in OFFSET_FUNCTIONS:
        for dx, dy in [(-10, -12), (3, -20), (0, 0), (-30, 5)]:
            call = getattr(md, function)
            same(call(chunked(s, (7, 4)), chunked(d, (3, 8)), dx=dx, dy=dy, **keywords),
                 getattr(matte, function)(s, d, dx=dx, dy=dy, **keywords), (function, dx, dy))
        # One numpy array as source and destination, chunked two ways: the pure call reads both.
        same(call(chunked(d, (5, -1)), chunked(d, (7, -1)), dx=2, dy=3, **keywords),
             getattr(matte, function)(d, d.copy(), dx=2, dy=3, **keywords), function)


def test_palette_at_and_merge_at_place_the_source(rng):
    image, indices = random_mask(rng, H, W, 3), random_mask(rng, 11, 14)
    palette = rng.integers(0, 256, size=(256, 3))
    source, source_mask = random_mask(rng, 11, 14, 3), random_mask(rng, 11, 14)
    coverage = random_mask(rng, H, W)
    grey, grey_source = random_mask(rng, H, W), random_mask(rng, 11, 14)
    n = 0
    for dy in offsets(H, 11)[1:-1]:
        for dx in offsets(W, 14)[1:-1]:
            n += 1
            ic, sc = [(4, 5), (1, -1), (-1, 1), (-1, -1)][n % 4], [(3, 4), (-1, -1), (1, 14)][n % 3]
            same(md.palette_at(chunked(image, ic), palette, chunked(indices, sc), dx=dx, dy=dy),
                 matte.palette_at(image, palette, indices, dx=dx, dy=dy), ("palette_at", dx, dy))
            for threshold, saturate in [(0, False), (100, True), (-1, False), (255, True)]:
                whole = matte.merge_at(source_mask, source, coverage, image, dx=dx, dy=dy,
                                       threshold=threshold, saturate=saturate)
                lazy = md.merge_at(chunked(source_mask, sc), chunked(source, sc),
                                   chunked(coverage, (6, 7)), chunked(image, ic), dx=dx, dy=dy,
                                   threshold=threshold, saturate=saturate)
                assert isinstance(lazy, tuple) and len(lazy) == 2
                same(lazy[0], whole[0], ("merge_at image", dx, dy))
                same(lazy[1], whole[1], ("merge_at mask", dx, dy))
            whole = matte.merge_at(source_mask, grey_source, coverage, grey, dx=dx, dy=dy)
            lazy = md.merge_at(chunked(source_mask, sc), chunked(grey_source, (2, 2)),
                               chunked(coverage, ic), chunked(grey, (5, 3)), dx=dx, dy=dy)
            same(lazy[0], whole[0], ("merge_at grey", dx, dy))
            same(lazy[1], whole[1], ("merge_at grey mask", dx, dy))


def test_chunks_of_megabytes_equal_the_whole_call_on_every_path(rng):
    """Chunks of 2048² and thin ones at the edges: each function's result, the offset family at
    offsets that cross whole chunks (the largest facing chunk on the whole destination chunk,
    the others on the rectangles they face), merge_at's pair, rectangles copied together, views
    copied before the call, and results fed on to further functions as chunks that own their
    bytes."""
    h, w = 2048 + 37, 2 * 2048 + 23
    chunks = ((2048, 37), (2048, 2048, 23))
    s, d, t = random_mask(rng, h, w), random_mask(rng, h, w), random_mask(rng, h, w)
    image, other = random_mask(rng, h, w, 3), random_mask(rng, h, w, 3)
    palette = rng.integers(0, 256, size=(256, 3))
    table = rng.integers(0, 256, 256)
    owned = {id(a): owning(a, chunks) for a in (s, d, t, image, other)}
    views = {id(a): chunked(a, chunks) for a in (s, d, t, image, other)}
    calls = [
        ("op", lambda m, c: m.op(c(s), c(d), "multiply")),
        ("invert", lambda m, c: m.invert(c(d))),
        ("map", lambda m, c: m.map(c(d), table)),
        ("equalize", lambda m, c: m.equalize(c(d))),
        ("palette", lambda m, c: m.palette(c(image), palette, c(t))),
        ("merge2", lambda m, c: m.merge2(c(image), c(other), c(t), c(s))),
        ("add", lambda m, c: m.add(c(s), c(d), dx=1000, dy=-3)),
        ("intersect", lambda m, c: m.intersect(c(s), c(d), dx=-7, dy=5)),
        ("dilate", lambda m, c: m.dilate(c(s), c(d), dx=2050, dy=1)),
        ("palette_at", lambda m, c: m.palette_at(c(image), palette, c(t), dx=5, dy=-9)),
        ("merge_at", lambda m, c: m.merge_at(c(t), c(image), c(s), c(other), dx=-2100, dy=4)),
    ]
    for name, call in calls:
        whole = call(matte, lambda a: a)
        for form, made in [("views", views), ("owning", owned)]:
            lazy = call(md, lambda a: made[id(a)])
            for k, (got, want) in enumerate(zip(*(
                    (lazy, whole) if name == "merge_at" else ((lazy,), (whole,))))):
                same(got, want, (name, form, k))
    # A result fed on to another function, whole chunks handed over as they are.
    blurred = md.blur(owned[id(s)], 5, crop=True)
    merged = md.merge(views[id(image)], owned[id(other)], md.invert(blurred))
    whole_blurred = matte.blur(s, 5, crop=True)
    whole_merged = matte.merge(image, other, matte.invert(whole_blurred))
    # A channel of the merge: strided chunks, copied before the call.
    same(md.add(merged[:, :, 0], blurred, dx=3, dy=3),
         matte.add(whole_merged[:, :, 0].copy(), whole_blurred, dx=3, dy=3))


def test_the_buffer_pool_hands_out_only_arrays_nothing_refers_to():
    from matte.dask._pool import _BufferPool

    def address(array):
        return array.__array_interface__["data"][0]
    mib = 2**20
    pool = _BufferPool()
    # A slice, a memoryview and a reshaped view keep the buffer in use after the array is gone.
    for keep in (lambda a: a[10:20, 5:], memoryview, lambda a: a.reshape(-1)):
        first = pool.empty((1024, 2048), limit=8 * mib)
        first[:] = 1
        where, kept = address(first), keep(first)
        del first
        other = pool.empty((1024, 2048), limit=8 * mib)
        assert address(other) != where
        other[:] = 2
        assert np.all(np.asarray(kept) == 1)
        del other, kept
    first = pool.empty((1024, 2048), limit=8 * mib)
    # Once nothing refers to it, the same memory comes back.
    where = address(first)
    del first
    again = pool.empty((1024, 2048), limit=8 * mib)
    assert address(again) == where
    assert pool.held()[0] == 2 * mib
    # Free arrays past the bound are let go: four free 2 MiB arrays, then a 6 MiB one within an
    # 8 MiB bound leaves one of them at most.
    del again
    busy = [pool.empty((1024, 2048), limit=8 * mib) for _ in range(4)]
    del busy
    assert pool.held() == (0, 8 * mib)
    large = pool.empty((3 * 1024, 2048), limit=8 * mib)
    assert pool.held() == (6 * mib, 2 * mib)
    # Past the bound with none free to drop: plain arrays, not kept; likewise one larger than the
    # bound, or any with the pool off.
    extra = [pool.empty((1024, 2048), limit=8 * mib) for _ in range(3)]
    assert pool.held() == (8 * mib, 0)
    assert extra[0].base is not None and extra[1].base is None and extra[2].base is None
    assert pool.empty((5 * 1024, 2048), limit=4 * mib).base is None
    assert pool.empty((1024, 2048), limit=0).base is None
    del large, extra
    pool.clear()
    assert pool.held() == (0, 0)


def test_results_in_reused_buffers_stay_as_computed_while_held(rng):
    """Chunks of 4 MiB (results in the pool's arrays): a second computation while the first
    one's chunks are held, then after they are dropped, each equal to the whole call."""
    h, w = 2 * 2048, 2 * 2048 + 100
    s, d = random_mask(rng, h, w), random_mask(rng, h, w)
    chunks = ((2048, 2048), (2048, 2048, 100))
    lazy_s, lazy_d = chunked(s, chunks).persist(), chunked(d, chunks).persist()
    first = dask.persist(md.add(lazy_s, lazy_d, dx=17, dy=-5))[0]
    blocks = [first.blocks[i, j].compute() for i in range(2) for j in range(3)]
    second = md.subtract(lazy_s, first, dx=-3, dy=9).compute()
    np.testing.assert_array_equal(first.compute(), matte.add(s, d, dx=17, dy=-5))
    np.testing.assert_array_equal(second,
                                  matte.subtract(s, matte.add(s, d, dx=17, dy=-5), dx=-3, dy=9))
    del first, blocks
    for _ in range(2):
        same(md.dilate(lazy_s, lazy_d, dx=2049, dy=3), matte.dilate(s, d, dx=2049, dy=3))
        same(md.intersect(lazy_s, lazy_d, dx=-40, dy=2047),
             matte.intersect(s, d, dx=-40, dy=2047))


# ---------------------------------------------------------------------------------------------
# The blur

MODES = ["plain", "maximum", "product", "none", 2]


def filled_but_last(chunks):
    """The sizes of the non-empty chunks of each axis but the last of them."""
    return [c for axis in chunks for c in [c for c in axis if c][:-1]]


@pytest.mark.parametrize("chunks", list(CHUNKINGS), ids=list(CHUNKINGS))
def test_blur_equals_the_whole_call_for_radii_past_a_chunk(rng, chunks):
    m = random_mask(rng, H, W)
    for radius in [0, 1, 2, 4, 9, 30, 60]:  # 1 to 2.6 times a chunk, and past the whole mask
        for mode in MODES:
            for crop in [False, True]:
                whole = matte.blur(m, radius, mode=mode, crop=crop)
                lazy = md.blur(chunked(m, CHUNKINGS[chunks]), radius, mode=mode, crop=crop)
                same(lazy, whole, (radius, mode, crop))
                given = chunked(m, CHUNKINGS[chunks]).chunks
                if crop and all(c >= radius for c in filled_but_last(given)):
                    assert lazy.chunks == given
                elif crop:  # chunks of at least r, merged from the mask's
                    assert all(c >= radius for c in filled_but_last(lazy.chunks))
                    assert lazy.chunks != given


def test_blur_of_a_single_pixel_and_thin_masks(rng):
    dot = np.zeros((9, 9), np.uint8)
    dot[4, 4] = 255
    lazy = md.blur(chunked(dot, (2, 2)), 1).compute()
    assert lazy.shape == (11, 11)
    np.testing.assert_array_equal(lazy[4:7, 4:7], np.full((3, 3), 28))
    assert lazy.sum() == 28 * 9
    for shape in [(1, 1), (1, 40), (40, 1), (0, 5), (5, 0), (0, 0)]:
        m = random_mask(rng, *shape)
        for radius in [0, 3]:
            for crop in [False, True]:
                same(md.blur(chunked(m, (1, 1) if 0 not in shape else (-1, -1)), radius,
                             mode="max", crop=crop),
                     matte.blur(m, radius, mode="max", crop=crop), (shape, radius, crop))


def test_blur_refuses_what_the_export_refuses():
    m = da.zeros((4, 4), dtype=np.uint8, chunks=2)
    with pytest.raises(ValueError, match=f"radius must be from 0 to {matte.MAX_BLUR_RADIUS}"):
        md.blur(m, -1)
    with pytest.raises(ValueError, match=f"radius must be from 0 to {matte.MAX_BLUR_RADIUS}"):
        md.blur(m, matte.MAX_BLUR_RADIUS + 1)
    with pytest.raises(ValueError, match="refused"):
        md.blur(da.zeros((1, 2**31 - 10), dtype=np.uint8, chunks=(1, 2**28)), 8)
    with pytest.raises(ValueError, match="mode"):
        md.blur(m, 2, mode="soft")


# ---------------------------------------------------------------------------------------------
# Equalisation: the cases of the library's own tests, over chunks


def runs(*pairs):
    return np.concatenate([np.full(n, v, np.uint8) for v, n in pairs])


def equalize_cases(rng):
    skewed = []
    for _ in range(4):
        heavy = rng.integers(1, 255, 3)
        pick = rng.integers(0, 10, 97 * 61)
        values = np.where(pick < 6, heavy[pick % 3], np.where(
            pick == 6, 0, np.where(pick == 7, 255, rng.integers(1, 255, pick.size))))
        skewed.append(values.astype(np.uint8).reshape(61, 97))
    boundary = runs((0, 6), (1, 54), (90, 100), (254, 100))
    below = boundary.copy()
    below[6] = 0
    return [
        ("each partly covered value once", np.arange(1, 255, dtype=np.uint8).reshape(2, 127)),
        ("one heavily populated value",
         runs((0, 40), (10, 300), (20, 1), (100, 1), (254, 1), (255, 9)).reshape(8, 44)),
        ("step two", runs((5, 2), (6, 506)).reshape(4, 127)),
        ("only uncovered and covered", runs((0, 3000), (255, 3000)).reshape(60, 100)),
        ("253 partly covered", runs((0, 1000), (3, 100), (200, 153)).reshape(1, 1253)),
        ("step one at the boundary", boundary.reshape(10, 26)),
        ("one fewer: step zero", below.reshape(10, 26)),
        ("random", rng.integers(0, 256, (61, 97), dtype=np.uint8)),
        ("300 x 300", rng.integers(0, 256, (300, 300), dtype=np.uint8)),
        ("empty", np.zeros((0, 7), np.uint8)),
    ] + [(f"skewed {k}", m) for k, m in enumerate(skewed)]


def test_equalize_counts_every_chunk_then_maps_through_one_table(rng):
    for name, m in equalize_cases(rng):
        whole = matte.equalize(m)
        np.testing.assert_array_equal(whole, models.equalize(m), err_msg=name)
        for chunks in [(-1, -1), (1, -1), (-1, 1), (7, 9), (3, 50)]:
            same(md.equalize(chunked(m, chunks)), whole, (name, chunks))
    # The table comes from the library: the model's levels, from the summed counts.
    m = equalize_cases(rng)[1][1]
    table = matte._matte._equalization_table(matte._matte._histogram(m))
    np.testing.assert_array_equal(table[m], models.equalize(m))


def test_library_histogram_and_table_halves():
    m = np.repeat(np.arange(256, dtype=np.uint8), 3)[None, :]
    np.testing.assert_array_equal(matte._matte._histogram(m), np.full(256, 3))
    with pytest.raises(ValueError):
        matte._matte._equalization_table(np.ones(255, np.int64))
    with pytest.raises(ValueError):
        matte._matte._equalization_table(-np.ones(256, np.int64))


# ---------------------------------------------------------------------------------------------
# Laziness, inputs, errors


def test_nothing_is_computed_before_compute(rng):
    m = random_mask(rng, 40, 30)
    reads = []

    def counted(block):
        reads.append(block.shape)
        return block
    source = chunked(m, (8, 8)).map_blocks(counted, dtype=np.uint8,
                                           meta=np.empty((0, 0), np.uint8))
    services.MemResetCallCounts()
    results = [md.blur(source, 3), md.equalize(source), md.add(source, source, dx=3),
               md.invert(source), md.merge(source, source, source)]
    assert reads == []
    for result in results:
        assert isinstance(result, da.Array)
    assert services.MemCallCount(MEM_LOCK_BUFFER) < 20  # the argument checks on 1 x 1 arrays
    same(results[0], matte.blur(m, 3))
    assert reads


def test_numpy_inputs_are_wrapped(rng):
    s, d = random_mask(rng, H, W), random_mask(rng, H, W)
    same(md.op(s, d, "max"), matte.op(s, d, "max"))
    same(md.add(s, chunked(d, (5, 5)), dx=-3), matte.add(s, d, dx=-3))
    same(md.blur(s, 2, crop=True), matte.blur(s, 2, crop=True))


def test_strided_chunks_are_made_contiguous(rng):
    big = random_mask(rng, 80, 60)
    view = da.from_array(big, chunks=(10, 10))[::2, 1::2].T  # transposed, strided chunks
    whole = np.ascontiguousarray(big[::2, 1::2].T)
    same(md.invert(view), matte.invert(whole))
    same(md.blur(view, 2), matte.blur(whole, 2))


def test_wrong_arguments_fail_at_the_call():
    m = da.zeros((4, 4), dtype=np.uint8, chunks=2)
    with pytest.raises(TypeError, match="dtype uint8"):
        md.invert(da.zeros((4, 4), dtype=np.int16, chunks=2))
    with pytest.raises(ValueError, match="one size"):
        md.op(m, da.zeros((4, 5), dtype=np.uint8, chunks=2), "add")
    with pytest.raises(ValueError, match="unknown operator"):
        md.op(m, m, "plus")
    with pytest.raises(ValueError, match="256 entries"):
        md.map(m, [1, 2, 3])
    with pytest.raises(ValueError, match="image"):
        md.palette(m, [[0, 0, 0]], m)
    with pytest.raises(OverflowError, match="add: dx must be from -2147483648 to 2147483647"):
        md.add(m, m, dx=2**31)
    with pytest.raises(TypeError, match="dask or numpy"):
        md.invert([[1, 2], [3, 4]])


def test_a_failure_inside_a_chunk_raises_the_module_exception_on_compute(rng):
    m = chunked(random_mask(rng, 20, 20), (5, 5))
    lazy = md.blur(m, 2)
    services.MemFailNthCall(MEM_LOCK_BUFFER, 1)  # the blur's lock of its source
    with dask.config.set(scheduler="synchronous"):
        with pytest.raises(matte.LockError) as caught:
            lazy.compute()
    assert caught.value.export == "MaskBlur"


# ---------------------------------------------------------------------------------------------
# On a cluster of two worker processes


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed", reason="needs python3-distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                       dashboard_address=None, silence_logs=40)
    import cloudpickle
    cloudpickle.register_pickle_by_value(sys.modules[__name__])  # the helpers run on workers
    with distributed.Client(cluster) as connected:
        yield connected
    cluster.close()


def test_on_two_worker_processes_results_are_equal(rng, client):
    s, d = random_mask(rng, 40, 30), random_mask(rng, 40, 30)
    image, other = random_mask(rng, 40, 30, 3), random_mask(rng, 40, 30, 3)
    small = random_mask(rng, 11, 9)
    palette = rng.integers(0, 256, size=(256, 3))
    S, D = chunked(s, (7, 4)), chunked(d, (1, 30))
    I, O, X = chunked(image, (9, 9)), chunked(other, (40, 1)), chunked(small, (2, 3))
    cases = [
        (md.op(S, D, "difference"), matte.op(s, d, "difference")),
        (md.invert(D), matte.invert(d)), (md.threshold(S, 9), matte.threshold(s, 9)),
        (md.map(S, np.arange(256)[::-1]), matte.map(s, np.arange(256)[::-1])),
        (md.fill(S, D, 90), matte.fill(s, d, 90)), (md.equalize(S), matte.equalize(s)),
        (md.blur(S, 5, mode="max"), matte.blur(s, 5, mode="max")),
        (md.blur(S, 12, mode="product", crop=True), matte.blur(s, 12, mode="product", crop=True)),
        (md.palette(I, palette, S), matte.palette(image, palette, s)),
        (md.palette_at(I, palette, X, dx=-3, dy=35), matte.palette_at(image, palette, small,
                                                                      dx=-3, dy=35)),
        (md.merge(I, O, D), matte.merge(image, other, d)),
        (md.merge2(I, O, S, D), matte.merge2(image, other, s, d)),
    ] + [(getattr(md, f)(X, D, dx=5, dy=-4, **k), getattr(matte, f)(small, d, dx=5, dy=-4, **k))
         for f, k in OFFSET_FUNCTIONS]
    small_image = random_mask(rng, 11, 9, 3)
    pair = md.merge_at(X, chunked(small_image, (3, 3)), S, I, dx=25, dy=33, threshold=60)
    cases += list(zip(pair, matte.merge_at(small, small_image, s, image, dx=25, dy=33,
                                           threshold=60)))
    computed = client.compute([lazy for lazy, _ in cases], sync=True)
    assert len(computed) == len(cases) == 25
    for (lazy, whole), got in zip(cases, computed):
        np.testing.assert_array_equal(got, whole)


def _fail_next_locks():
    import ctypes

    import matte  # noqa: F401  (loads the services)
    services = ctypes.CDLL("libmatte_services.so.0")
    services.MemFailNthCall(MEM_LOCK_BUFFER, 1)


def _clear_faults():
    import ctypes
    ctypes.CDLL("libmatte_services.so.0").MemClearFaults()


def test_on_two_worker_processes_a_chunk_failure_raises_the_module_exception(rng, client):
    m = chunked(random_mask(rng, 30, 30), (10, 10))
    lazy = md.dilate(m, m, dx=1, dy=1)
    client.run(_fail_next_locks)
    try:
        with pytest.raises(matte.LockError) as caught:
            client.compute(lazy, sync=True)
        assert caught.value.export == "MaskDilation"
    finally:
        client.run(_clear_faults)
    # The workers go on: a new computation (the failed keys stay failed) succeeds.
    np.testing.assert_array_equal(client.compute(md.dilate(m, m, dx=2, dy=1), sync=True),
                                  matte.dilate(m.compute(), m.compute(), dx=2, dy=1))


# ---------------------------------------------------------------------------------------------
# Larger than memory, and files

# The start of a child script: its data limit from argv[LIMIT_ARGUMENT] set and shown in force.
LIMIT_PRELUDE = textwrap.dedent("""
    import resource, sys
    limit = int(sys.argv[LIMIT_ARGUMENT])
    resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))
    import numpy as np, dask, dask.array as da
    import matte, matte.dask as md
    try:
        np.ones(limit, np.uint8)
    except MemoryError:
        pass
    else:
        sys.exit("the limit is not in force")
""")


def _limited(script, limit_argument):
    return LIMIT_PRELUDE.replace("LIMIT_ARGUMENT", str(limit_argument)) + textwrap.dedent(script)


LIMITED = _limited("""
    source = da.from_zarr(sys.argv[1])
    with dask.config.set(scheduler="threads", num_workers=2):
        md.blur(source, 8, mode="product", crop=True).to_zarr(sys.argv[2])
    peak = [l for l in open("/proc/self/status") if l.startswith(("VmHWM", "VmData"))]
    print("".join(peak), end="")
""", limit_argument=3)


def _pattern(block, block_info=None):
    (y0, _), (x0, _) = block_info[None]["array-location"]
    y = np.arange(y0, y0 + block.shape[0], dtype=np.int32)[:, None]
    x = np.arange(x0, x0 + block.shape[1], dtype=np.int32)[None, :]
    values = (x // 64 * 7 + y // 48 * 13) % 256  # flat patches: the Zarr files stay small
    return np.where((x // 37 + y // 53) % 3 == 0, 0, values).astype(np.uint8)


def test_a_zarr_mask_three_times_the_memory_limit_is_blurred_within_it(tmp_path):
    pytest.importorskip("zarr", reason="needs python3-zarr")
    # The process's data (heap and private mappings) may not pass 320 MiB; the mask is 1 GiB,
    # and the blurred mask as much again. Dask's threads hold what its task order keeps (see
    # docs/dask.md), about 240 MiB here with the interpreter's own.
    limit = 320 * 2**20
    shape = (16384, 65536)
    source, result = str(tmp_path / "mask.zarr"), str(tmp_path / "blurred.zarr")
    mask = da.zeros(shape, dtype=np.uint8, chunks=(512, 1024)).map_blocks(_pattern,
                                                                           dtype=np.uint8)
    mask.to_zarr(source)
    environment = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    run = subprocess.run([sys.executable, "-c", LIMITED, source, result, str(limit)],
                         capture_output=True, text=True, env=environment, timeout=400)
    assert run.returncode == 0, run.stderr[-3000:]
    import zarr
    written = zarr.open(result, mode="r")
    assert written.shape == shape
    # Windows across chunk corners and the mask's edges, against the whole-array blur of the
    # window with the radius' margin.
    for y, x in [(0, 0), (500, 1000), (8190, 40950), (16384 - 40, 65536 - 50)]:
        top, left = max(0, y - 8), max(0, x - 8)
        region = mask[top:min(shape[0], y + 48), left:min(shape[1], x + 58)].compute()
        want = matte.blur(region, 8, mode="product", crop=True)[y - top:y - top + 40,
                                                                x - left:x - left + 50]
        np.testing.assert_array_equal(written[y:y + 40, x:x + 50], want)


FINE_CHUNKS = _limited("""
    rng = np.random.default_rng(7)
    m, t = rng.integers(0, 256, (2, 512, 512), dtype=np.uint8)
    s, sm = rng.integers(0, 256, (2, 200, 300), dtype=np.uint8)
    image = rng.integers(0, 256, (512, 512, 3), dtype=np.uint8)
    for chunks in [(1, 1), (3, 7)]:
        def c(a, chunks=chunks):
            return da.from_array(a, chunks=chunks + (3,) * (a.ndim - 2))
        cases = [
            (lambda: md.blur(c(m), 8, mode="product", crop=True),
             lambda: matte.blur(m, 8, mode="product", crop=True)),
            (lambda: md.blur(c(m), 64), lambda: matte.blur(m, 64)),
            (lambda: md.add(c(s), c(m), dx=40, dy=-13), lambda: matte.add(s, m, dx=40, dy=-13)),
        ]
        if chunks != (1, 1):  # the cheaper inputs: more cases
            cases += [
                (lambda: md.blur(c(m), 64, mode="max", crop=True),
                 lambda: matte.blur(m, 64, mode="max", crop=True)),
                (lambda: md.erode(c(s), c(m), dx=-150, dy=90), lambda: matte.erode(s, m, dx=-150,
                                                                                   dy=90)),
                (lambda: md.merge_at(c(sm), c(s), c(t), c(m), dx=-21, dy=300)[1],
                 lambda: matte.merge_at(sm, s, t, m, dx=-21, dy=300)[1]),
                # Tall chunks against wide ones: a wide chunk would meet every tall one.
                (lambda: md.merge(da.from_array(image, chunks=(-1, 3, 3)), c(image),
                                  da.from_array(t, chunks=(3, -1))),
                 lambda: matte.merge(image, image, t)),
            ]
        results = [lazy() for lazy, _ in cases]
        given = len(dict(c(m).__dask_graph__()))
        for n, result in enumerate(results):
            tasks = len(dict(result.__dask_graph__()))
            assert tasks <= 3 * given, (chunks, n, tasks, given)
        # In one computation: the chunks given (the most of its work) are read once for all.
        with dask.config.set(scheduler="threads", num_workers=2):
            computed = dask.compute(*results)
        for n, (got, (_, whole)) in enumerate(zip(computed, cases)):
            assert np.array_equal(got, whole()), (chunks, n)
    print("ok")
""", limit_argument=1)


def test_fine_chunks_are_merged_so_that_memory_and_tasks_stay_bounded():
    """512² masks in chunks of 1 x 1 and 3 x 7, blurred at r = 8 and 64 and merged at offsets
    larger than a chunk, in a child whose data segment may not pass 768 MiB (the user's own
    graph of 262144 one-pixel chunks takes some 500 MiB of it); each result exact, and no more
    tasks than three times the input's. Cut from a 1 x 1 chunking as given, the blur at r = 8
    reads 289 neighbour pieces per chunk: past the limit when the graph is built."""
    environment = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    run = subprocess.run([sys.executable, "-c", FINE_CHUNKS, str(768 * 2**20)],
                         capture_output=True, text=True, env=environment, timeout=400)
    assert run.returncode == 0 and run.stdout == "ok\n", run.stderr[-3000:]


@pytest.mark.parametrize("rows, columns", [(None, None), (1, 1), (2, 3), (50, 1)])
def test_store_writes_every_block_of_chunks_as_the_whole_call(rng, rows, columns):
    m, d = random_mask(rng, 45, 38), random_mask(rng, 45, 38)
    image = random_mask(rng, 45, 38, 3)
    M, D = chunked(m, (7, 5)), chunked(d, (9, 4))
    cases = [
        ("blur within the chunks", md.blur(M, 3, mode="product", crop=True),
         matte.blur(m, 3, mode="product", crop=True)),
        ("blur past the chunks", md.blur(M, 11, crop=True), matte.blur(m, 11, crop=True)),
        ("dilate", md.dilate(M, D, dx=-6, dy=8), matte.dilate(m, d, dx=-6, dy=8)),
        ("image", md.merge(chunked(image, (6, 8)), chunked(image[::-1], (6, 8)), D),
         matte.merge(image, np.ascontiguousarray(image[::-1]), d)),
    ]
    for what, lazy, whole in cases:
        target = np.full(whole.shape, 7, np.uint8)  # every byte is written over
        md.store(lazy, target, rows=rows, columns=columns)
        np.testing.assert_array_equal(target, whole, err_msg=what)


def test_to_zarr_writes_the_chunks_and_refuses_what_zarr_cannot_hold(rng, tmp_path):
    pytest.importorskip("zarr", reason="needs python3-zarr")
    m = random_mask(rng, 40, 33)
    written = md.to_zarr(md.blur(chunked(m, (8, 10)), 2, crop=True), str(tmp_path / "b.zarr"),
                         rows=2, columns=2)
    assert written.chunks == (8, 10)
    np.testing.assert_array_equal(da.from_zarr(str(tmp_path / "b.zarr")).compute(),
                                  matte.blur(m, 2, crop=True))
    with pytest.raises(ValueError, match="irregular"):
        md.to_zarr(md.blur(chunked(m, (8, 10)), 2), str(tmp_path / "enlarged.zarr"))
    with pytest.raises(ValueError, match="columns must be an int of 1 or more"):
        md.store(chunked(m, (8, 10)), np.empty_like(m), columns=0)
    with pytest.raises(ValueError, match="one shape"):
        md.store(chunked(m, (8, 10)), np.empty((40, 32), np.uint8))


def test_to_zarr_over_an_existing_array_says_to_pass_overwrite(rng, tmp_path):
    zarr = pytest.importorskip("zarr", reason="needs python3-zarr")
    m = chunked(random_mask(rng, 20, 30), (8, 10))
    path = str(tmp_path / "m.zarr")
    md.to_zarr(m, path)
    with pytest.raises(zarr.errors.ContainsArrayError) as caught:
        md.to_zarr(md.invert(m), path)
    assert any("overwrite=True" in note for note in caught.value.__notes__)
    md.to_zarr(md.invert(m), path, overwrite=True)
    np.testing.assert_array_equal(zarr.open(path, mode="r")[:], matte.invert(m.compute()))


@pytest.mark.parametrize("form", ["with", "registered"])
def test_store_shows_one_progress_bar_for_all_its_blocks(rng, form):
    """Dask's ProgressBar around md.store: one bar that rises over the blocks, drawn to 100 %
    once; then the bar is back among the active callbacks, as it was."""
    import io

    from dask.callbacks import Callback
    from dask.diagnostics import ProgressBar
    m = random_mask(rng, 48, 40)
    lazy = md.blur(chunked(m, (6, 5)), 3, crop=True)  # 8 x 8 chunks: 16 blocks of 2 x 2
    target = np.zeros_like(m)
    out = io.StringIO()
    bar = ProgressBar(out=out, dt=0.001)
    before = set(Callback.active)
    if form == "with":
        with bar:
            md.store(lazy, target, rows=2, columns=2)
    else:
        bar.register()
        try:
            md.store(lazy, target, rows=2, columns=2)
            assert bar._callback in Callback.active
        finally:
            bar.unregister()
    assert set(Callback.active) == before
    np.testing.assert_array_equal(target, matte.blur(m, 3, crop=True))
    text = out.getvalue()
    assert text.count("100% Completed") == 1 and text.count("\n") == 1, text
    percents = [int(p) for p in __import__("re").findall(r"(\d+)% Completed", text)]
    assert percents == sorted(percents) and percents[-1] == 100, percents
    # A block that fails: the error comes out, the bar is finished and put back.
    class Failing:
        shape = m.shape

        def __setitem__(self, region, values):
            raise OSError("disk full")
    with bar:
        with pytest.raises(OSError, match="disk full"):
            md.store(lazy, Failing(), rows=2, columns=2)
        assert bar._callback in Callback.active and not bar._running
    assert set(Callback.active) == before
    # A plain dask.compute per block shows a bar per block (what store did before).
    out.seek(0)
    out.truncate()
    with ProgressBar(out=out):
        for k in range(0, 48, 12):
            dask.compute(lazy[k:k + 12])
    assert out.getvalue().count("100% Completed") == 4


BLOCKED = textwrap.dedent("""
    import sys
    import numpy as np, dask, dask.array as da
    import matte, matte.dask as md
    def status(name):
        return [int(l.split()[1]) for l in open("/proc/self/status") if l.startswith(name)][0]
    height, width, chunk = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    def pattern(y0, y1, x0, x1):
        y = np.arange(y0, y1)[:, None]
        x = np.arange(x0, x1)[None, :]
        values = (x // 64 * 7 + y // 48 * 13) % 256
        return np.where((x // 37 + y // 53) % 3 == 0, 0, values).astype(np.uint8)
    def block(b, block_info=None):
        (y0, y1), (x0, x1) = block_info[None]["array-location"]
        return pattern(y0, y1, x0, x1)
    class Windows:
        # A target that keeps the parts of a few windows it is given, and drops the rest.
        def __init__(self, shape, windows):
            self.shape, self.windows = shape, windows
            self.kept = {w: np.zeros((w[1] - w[0], w[3] - w[2]), np.uint8) for w in windows}
            self.written = np.zeros(shape[:1], np.int64)  # pixels written in each row
        def __setitem__(self, region, values):
            rows, columns = region
            self.written[rows] += values.shape[1]
            for (y0, y1, x0, x1), kept in self.kept.items():
                v0, v1 = max(y0, rows.start), min(y1, rows.stop)
                u0, u1 = max(x0, columns.start), min(x1, columns.stop)
                if v0 < v1 and u0 < u1:
                    kept[v0 - y0:v1 - y0, u0 - x0:u1 - x0] = values[v0 - rows.start:v1 - rows.start,
                                                                    u0 - columns.start:u1 - columns.start]
    windows = [(0, 40, 0, 50), (1000, 1040, width // 2 - 25, width // 2 + 25),
               (height - 40, height, width - 50, width)]
    target = Windows((height, width), windows)
    mask = da.zeros((height, width), np.uint8, chunks=chunk).map_blocks(block, dtype=np.uint8)
    baseline = status("VmRSS")
    with dask.config.set(scheduler="threads", num_workers=2):
        md.store(md.blur(mask, 8, mode="product", crop=True), target, lock=True)
    peak = status("VmHWM")
    assert (target.written == width).all(), "a pixel written twice or never"
    for (y0, y1, x0, x1), kept in target.kept.items():
        top, left = max(0, y0 - 8), max(0, x0 - 8)
        around = pattern(top, min(height, y1 + 8), left, min(width, x1 + 8))
        want = matte.blur(around, 8, mode="product", crop=True)[y0 - top:y1 - top,
                                                                x0 - left:x1 - left]
        assert np.array_equal(kept, want), (y0, x0)
    print(baseline, peak)
""")


def test_a_blurred_mask_is_stored_within_a_memory_bound_that_does_not_grow_with_its_width():
    # A plain dask.array.store has Dask's threads hold about two rows of 1 MiB chunks: its
    # memory grows by about 70 MiB for the narrow mask and 130 MiB for the wide one. In blocks
    # of 2 x 2 chunks, with the allocator setting docs/dask.md gives (Dask's nanny sets it for
    # its workers), what is held is a block's chunks and its ring's, about 55 MiB for both.
    bound = 80 * 2**10  # KiB above the interpreter's own before the computation
    grown = {}
    for width in [16384, 65536]:
        environment = dict(os.environ, MALLOC_TRIM_THRESHOLD_="65536", OMP_NUM_THREADS="1",
                           OPENBLAS_NUM_THREADS="1")
        run = subprocess.run([sys.executable, "-c", BLOCKED, "4096", str(width), "1024"],
                             capture_output=True, text=True, env=environment, timeout=400)
        assert run.returncode == 0, run.stderr[-3000:]
        baseline, peak = (int(n) for n in run.stdout.split())
        grown[width] = peak - baseline
    assert all(kib <= bound for kib in grown.values()), grown


def test_memmap_and_tiff_files_are_read_and_written_chunk_by_chunk(rng, tmp_path):
    pytest.importorskip("tifffile", reason="needs python3-tifffile")
    m = random_mask(rng, 70, 50)
    image = random_mask(rng, 70, 50, 3)
    raw = tmp_path / "mask.raw"
    md.to_memmap(chunked(m, (9, 13)), raw, offset=16)
    assert raw.stat().st_size == 16 + m.size
    back = md.from_memmap(raw, m.shape, offset=16, chunks=(11, 7))
    same(md.blur(back, 3), matte.blur(m, 3))
    for array in [m, image]:
        path = tmp_path / f"file{array.ndim}.tif"
        md.to_tiff(md.invert(chunked(array, (8, 9))) if array.ndim == 2 else
                   chunked(array, (8, 9)), path)
        import tifffile
        on_disk = tifffile.imread(path)
        want = matte.invert(array) if array.ndim == 2 else array
        np.testing.assert_array_equal(on_disk, want)
        same(md.from_tiff(path, chunks=(16, 16) if array.ndim == 2 else (16, 16, 3)), want)
    compressed = tmp_path / "compressed.tif"
    tifffile.imwrite(compressed, m, compression="zlib")
    with pytest.raises(ValueError, match="uncompressed"):
        md.from_tiff(compressed)


@pytest.mark.parametrize("shape, chunks", [
    ((0, 5), ((0,), (2, 3))), ((4, 0), ((2, 2), (0,))), ((0, 0), ((0,), (0,))),
    ((3, 4), ((0, 3, 0), (4, 0))), ((0, 5, 3), ((0,), (5,), (3,))),
    ((5, 4, 3), ((3, 0, 2), (0, 4), (3,)))])
def test_stores_and_files_take_empty_arrays_and_empty_chunks(tmp_path, shape, chunks):
    pytest.importorskip("zarr", reason="needs python3-zarr")
    pytest.importorskip("tifffile", reason="needs python3-tifffile")
    values = np.arange(np.prod(shape), dtype=np.uint8).reshape(shape)
    array = da.from_array(values, chunks=chunks)
    target = np.full(shape, 9, np.uint8)
    md.store(array, target, rows=1, columns=1)
    np.testing.assert_array_equal(target, values)
    np.testing.assert_array_equal(md.to_zarr(array, str(tmp_path / "a.zarr"))[:], values)
    md.to_memmap(array, tmp_path / "a.raw")
    np.testing.assert_array_equal(md.from_memmap(tmp_path / "a.raw", shape, chunks=chunks)
                                  .compute(), values)
    if 0 in shape:  # as matte.write: no empty image in a file
        with pytest.raises(ValueError, match="H, W >= 1"):
            md.to_tiff(array, tmp_path / "a.tif")
        assert not (tmp_path / "a.tif").exists()
    else:
        md.to_tiff(array, tmp_path / "a.tif")
        same(md.from_tiff(tmp_path / "a.tif", chunks=chunks), values)


def test_map_files_reports_the_damaged_file_and_writes_the_others(tmp_path):
    horse = matte.read(os.path.join(SAMPLES, "horse.png"), channel="grey")
    inputs, outputs = [], []
    for k in range(5):
        path = tmp_path / f"in{k}.pgm"
        matte.write(str(path), np.ascontiguousarray(np.roll(horse, k * 7, axis=1)))
        inputs.append(str(path))
        outputs.append(str(tmp_path / f"out{k}.png"))
    (tmp_path / "in2.pgm").write_bytes(b"P5\n40 30\n255\n" + b"\x01" * 100)  # cut short
    failures = md.map_files(matte.blur, inputs, outputs, radius=3, mode="max", crop=True,
                            progress=False)
    assert len(failures) == 1
    failure = failures[0]
    assert failure.index == 2 and failure.inputs == inputs[2] and failure.outputs == outputs[2]
    assert "ValueError" in failure.error and "in2.pgm" in failure.error
    for k in [0, 1, 3, 4]:
        np.testing.assert_array_equal(
            matte.read(outputs[k]),
            matte.blur(matte.read(inputs[k]), 3, mode="max", crop=True))
    assert not os.path.exists(outputs[2])


def test_map_files_with_pairs_of_inputs_and_outputs_on_the_cluster(rng, tmp_path, client):
    pairs, outputs, wants = [], [], []
    for k in range(3):
        a, b = random_mask(rng, 20, 30), random_mask(rng, 20, 30)
        pa, pb = tmp_path / f"a{k}.pgm", tmp_path / f"b{k}.pgm"
        matte.write(str(pa), a)
        matte.write(str(pb), b)
        pairs.append((str(pa), str(pb)))
        outputs.append(str(tmp_path / f"max{k}.pgm"))
        wants.append(matte.op(a, b, "max"))
    pairs.append((str(tmp_path / "missing.pgm"), pairs[0][1]))
    outputs.append(str(tmp_path / "never.pgm"))
    failures = md.map_files("op", pairs, outputs, op="max", progress=False, client=client)
    assert [f.index for f in failures] == [3] and "missing.pgm" in failures[0].error
    for path, want in zip(outputs, wants):
        np.testing.assert_array_equal(matte.read(path), want)


def test_the_zarr_example_feathers_and_merges_and_says_how_to_run_again(tmp_path):
    pytest.importorskip("zarr", reason="needs python3-zarr")
    coverage = matte.read(os.path.join(SAMPLES, "horse.png"), channel="grey", invert=True)
    h, w = coverage.shape
    photo = np.ascontiguousarray(matte.read(os.path.join(SAMPLES, "astronaut.png"))[:h, :w])
    backdrop = np.ascontiguousarray(matte.read(os.path.join(SAMPLES, "coffee.png"))[:h, :w])
    for name, array, chunks in [("mask", coverage, (100, 130)), ("photo", photo, (64, 64, 3)),
                                ("backdrop", backdrop, (200, 50, 3))]:
        da.from_array(array, chunks=chunks).to_zarr(str(tmp_path / f"{name}.zarr"))
    script = os.path.join(EXAMPLES, "zarr_merge.py")
    subprocess.run([sys.executable, script, str(tmp_path)], check=True, env=dict(os.environ))
    want = matte.merge(photo, backdrop, matte.blur(coverage, 8, mode="product", crop=True))
    np.testing.assert_array_equal(da.from_zarr(str(tmp_path / "merged.zarr")).compute(), want)
    # Again: it stops and names the way out; with it, the array is replaced.
    again = subprocess.run([sys.executable, script, str(tmp_path)], capture_output=True,
                           text=True, env=dict(os.environ))
    assert again.returncode == 1 and "run again with --overwrite" in again.stderr, again.stderr
    import zarr
    zarr.open(str(tmp_path / "merged.zarr"), mode="r+")[:] = 0
    subprocess.run([sys.executable, script, str(tmp_path), "--overwrite"], check=True,
                   env=dict(os.environ))
    np.testing.assert_array_equal(da.from_zarr(str(tmp_path / "merged.zarr")).compute(), want)


def test_without_dask_the_import_error_names_the_packages():
    script = ("import sys; sys.modules['dask'] = None\n"
              "try:\n    import matte.dask\n"
              "except ImportError as error:\n    print(error)\n")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True, env=dict(os.environ))
    assert "python3-dask" in run.stdout and "python3-distributed" in run.stdout

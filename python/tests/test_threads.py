"""Threads: calls on separate arrays run at once and equal serial calls; calls on one array are
kept apart by the service's locks."""
import threading

import numpy as np

import matte
from conftest import random_mask

THREADS = 8


def run_threads(work):
    errors = []

    def guarded(index):
        try:
            work(index)
        except BaseException as error:  # reported after the join
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors


def calls(s, d, image, other):
    """One result of each kind of export over the given arrays."""
    return [
        matte.op(s, d, "multiply"),
        matte.equalize(d, cell=(7, 5)),
        matte.add(s, d, dx=5, dy=-3, saturate=True, cell=(16, 4)),
        matte.intersect(s, d, dx=-9, cell=(3, 3)),
        matte.dilate(s, d, dx=2, cell=(8, 8)),
        matte.blur(s, 3, mode="max", cell=(32, 16)),
        matte.palette_at(image, np.arange(768).reshape(256, 3) % 256, s, dx=3, cell=(5, 5)),
        matte.merge(image, other, d),
        *matte.merge_at(s, image, d, other, dx=-4, dy=6, threshold=100, cell=(9, 9)),
    ]


def test_threads_on_separate_arrays_equal_serial_calls():
    rng = np.random.default_rng(8)
    inputs = [(random_mask(rng, 96, 80), random_mask(rng, 96, 80), random_mask(rng, 96, 80, 3),
               random_mask(rng, 96, 80, 3)) for _ in range(THREADS)]
    serial = [calls(*arrays) for arrays in inputs]
    rounds = 25
    results = [None] * THREADS

    def work(index):
        for _ in range(rounds):
            got = calls(*inputs[index])
            for mine, want in zip(got, serial[index]):
                np.testing.assert_array_equal(mine, want)
        results[index] = got

    run_threads(work)
    assert all(r is not None for r in results)


def test_threads_on_one_array_never_corrupt_it():
    rng = np.random.default_rng(9)
    shared = random_mask(rng, 256, 256)
    original = shared.copy()
    source = random_mask(rng, 256, 256)
    done = [0] * THREADS
    refused = [0] * THREADS

    def work(index):
        for _ in range(200):
            try:
                matte.invert(shared, out=shared)
                done[index] += 1
            except matte.LockError:
                refused[index] += 1
            try:
                # Reads the shared array while others invert it: every result is whole.
                got = matte.op(shared, source, "max")
                assert (np.array_equal(got, np.maximum(original, source))
                        or np.array_equal(got, np.maximum(255 - original, source)))
            except matte.LockError:
                refused[index] += 1

    run_threads(work)
    want = original if sum(done) % 2 == 0 else 255 - original
    np.testing.assert_array_equal(shared, want)
    assert sum(done) > 0


def test_threads_merging_into_one_canvas_keep_it_whole():
    # merge_at takes no whole-buffer lock of its own; the module holds them around it.
    canvas = np.zeros((64, 64, 3), np.uint8)
    cover = np.zeros((64, 64), np.uint8)
    stamp = np.full((64, 64), 255, np.uint8)
    colours = [np.full((64, 64, 3), 10 * (i + 1), np.uint8) for i in range(THREADS)]
    merged = [0] * THREADS

    def work(index):
        for _ in range(100):
            try:
                matte.merge_at(stamp, colours[index], cover, canvas, threshold=255, out=canvas,
                               mask_out=cover)
                merged[index] += 1
            except matte.LockError:
                pass

    run_threads(work)
    assert sum(merged) > 0
    assert len(np.unique(canvas)) == 1  # one call's colour everywhere, never a mix
    assert (cover == 255).all()

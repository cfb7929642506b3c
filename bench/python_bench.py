"""Benchmark of the Python module: each function at 1024^2 and 4096^2 against the same export
called straight through its C entry point (ctypes, on buffers of the in-memory service), and
against the numpy / cv2 / scipy.ndimage code a Python user would otherwise write; then 8 threads
on separate arrays against one.

    PYTHONPATH=build/release/python taskset -c 14 /usr/bin/python3 bench/python_bench.py
    ... --sizes 1024 --repeat 9 --filter merge     # some cases only
    ... --sizes 4096 --default-cells               # each default call against C, in turn
    ... --sizes 8192 --blur-radii                  # blur at r = 1 ... 256, chosen cells and not

Times are medians over --repeat runs of enough calls for --min-time seconds each. Markdown
tables go to standard output. Not a test: CTest never runs it.
"""
import argparse
import ctypes
import os
import statistics
import threading
import time

import numpy as np

import matte

try:
    import cv2

    cv2.setNumThreads(1)
except ImportError:  # the cv2 column stays empty
    cv2 = None
try:
    import scipy.ndimage as ndimage
except ImportError:
    ndimage = None

lib = ctypes.CDLL("libmatte.so.0")
services = ctypes.CDLL("libmatte_services.so.0")
OFFSET = 16  # dx = dy for the offset exports
RADIUS = 4


def calls_for(call, min_time):
    """How many calls of `call` take about min_time seconds (after one to warm up)."""
    call()
    number = 1
    while True:
        start = time.perf_counter()
        for _ in range(number):
            call()
        spent = time.perf_counter() - start
        if spent >= min_time / 4 or number >= 1 << 16:
            break
        number *= 2
    return max(1, int(number * min_time / max(spent, 1e-9)))


def run_time(call, number):
    start = time.perf_counter()
    for _ in range(number):
        call()
    return (time.perf_counter() - start) / number


def median_time(call, min_time, repeat):
    number = calls_for(call, min_time)
    return statistics.median(run_time(call, number) for _ in range(repeat))


def paired_times(first, second, min_time, repeat):
    """Medians of each, and the median of first / second over runs taken in turn, so that a
    machine busy with other work slows both alike."""
    n1, n2 = calls_for(first, min_time), calls_for(second, min_time)
    a, b = [], []
    for _ in range(repeat):
        a.append(run_time(first, n1))
        b.append(run_time(second, n2))
    return statistics.median(a), statistics.median(b), statistics.median(
        x / y for x, y in zip(a, b))


class CBuffers:
    """Buffers of the default cell size for the C calls: over the arrays' own bytes, as the
    module makes them (`borrow`), or of the service's own holding copies of them."""

    def __init__(self, borrow):
        self.handles = []
        self.borrow = borrow

    def make(self, array):
        handle = ctypes.c_int32(0)
        bits = 24 if array.ndim == 3 else 8
        h, w = array.shape[:2]
        if self.borrow:
            pixels = ctypes.c_void_p(array.ctypes.data)
            assert services.MemCreateBufferOver(ctypes.byref(handle), pixels, bits, w, h, 0,
                                                0) == 1
            self.handles.append(handle.value)
            return handle.value
        assert services.CreateBuffer(ctypes.byref(handle), bits, w, h, 0, 0) == 1
        pixels = ctypes.POINTER(ctypes.c_uint8)()
        assert services.LockBuffer(handle, 3, ctypes.byref(pixels)) == 1
        ctypes.memmove(pixels, array.ctypes.data, array.nbytes)
        services.UnlockBuffer(handle)
        self.handles.append(handle.value)
        return handle.value

    def close(self):
        for handle in self.handles:
            services.DestroyBuffer(handle)
        self.handles.clear()


def cases(n, rng):
    """(name, module call in place, module pure call, C call maker, numpy, cv2, scipy)."""
    s = rng.integers(0, 256, (n, n), dtype=np.uint8)
    d = rng.integers(0, 256, (n, n), dtype=np.uint8)
    m = rng.integers(0, 256, (n, n), dtype=np.uint8)
    p = rng.integers(0, 256, (n, n), dtype=np.uint8)
    img_s = rng.integers(0, 256, (n, n, 3), dtype=np.uint8)
    img_d = rng.integers(0, 256, (n, n, 3), dtype=np.uint8)
    table = rng.integers(0, 256, 256).astype(np.uint8)
    colours = rng.integers(0, 256, (256, 3)).astype(np.uint8)
    table_p = table.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
    colours_p = colours.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
    k = OFFSET
    u16 = np.uint16

    def shifted(f):  # the destination region under a source moved by (k, k)
        return lambda: f(s[:n - k, :n - k], d[k:, k:])

    def np_fill():
        t = (s.astype(u16) * 200 // 255).astype(np.uint8)
        return np.where(s != 0, np.maximum(d, t), d)

    def np_equalize():
        hist = np.bincount(p.ravel(), minlength=256)
        cdf = hist.cumsum()
        return (cdf * 255 // cdf[-1]).astype(np.uint8)[p]

    def np_blur():
        p = np.pad(m, 2 * RADIUS).astype(np.int32)
        c = np.zeros((p.shape[0] + 1, p.shape[1] + 1), np.int32)
        c[1:, 1:] = p.cumsum(0).cumsum(1)
        w = 2 * RADIUS + 1
        return ((c[w:, w:] - c[:-w, w:] - c[w:, :-w] + c[:-w, :-w]) // (w * w)).astype(np.uint8)

    def np_merge(dst=img_d, w=m):
        ww = w[..., None].astype(u16)
        return (((255 - ww) * dst + ww * img_s) // 255).astype(np.uint8)

    def np_merge_at():  # the blend under the placed source, no copy rule or coverage
        w = m[:n - k, :n - k, None].astype(u16)
        return ((255 - w) * img_d[k:, k:] + w * img_s[:n - k, :n - k]) // 255

    def cv_merge():
        w = cv2.merge([m, m, m])
        return cv2.add(cv2.multiply(img_s, w, scale=1 / 255),
                       cv2.multiply(img_d, cv2.bitwise_not(w), scale=1 / 255))

    def roi(f):
        return lambda: f(s[:n - k, :n - k], d[k:, k:])

    def padded():
        return np.pad(m, RADIUS)

    rows = [
        ("op add", lambda: matte.op(s, d, "add", out=d), lambda: matte.op(s, d, "add"),
         lambda b: (lambda hs=b.make(s), hd=b.make(d): lambda: lib.MaskOp(hs, hd, 0))(),
         lambda: np.minimum(s.astype(u16) + d, 255).astype(np.uint8),
         cv2 and (lambda: cv2.add(s, d)), None),
        ("op multiply", lambda: matte.op(s, d, "multiply", out=d),
         lambda: matte.op(s, d, "multiply"),
         lambda b: (lambda hs=b.make(s), hd=b.make(d): lambda: lib.MaskOp(hs, hd, 3))(),
         lambda: (s.astype(u16) * d // 255).astype(np.uint8),
         cv2 and (lambda: cv2.multiply(s, d, scale=1 / 255)), None),
        ("invert", lambda: matte.invert(p, out=p), lambda: matte.invert(p),
         lambda b: (lambda h=b.make(p): lambda: lib.MaskInvert(h))(), lambda: 255 - p,
         cv2 and (lambda: cv2.bitwise_not(p)), None),
        ("threshold", lambda: matte.threshold(p, 128, out=p), lambda: matte.threshold(p, 128),
         lambda b: (lambda h=b.make(p): lambda: lib.MaskThresh(h, 128))(),
         lambda: np.where(p >= 128, 255, 0).astype(np.uint8),
         cv2 and (lambda: cv2.threshold(p, 127, 255, cv2.THRESH_BINARY)), None),
        ("map", lambda: matte.map(p, table, out=p), lambda: matte.map(p, table),
         lambda b: (lambda h=b.make(p): lambda: lib.MaskMap(h, table_p))(), lambda: table[p],
         cv2 and (lambda: cv2.LUT(p, table)), None),
        ("fill", lambda: matte.fill(s, d, 200, out=d), lambda: matte.fill(s, d, 200),
         lambda b: (lambda hs=b.make(s), hd=b.make(d): lambda: lib.MaskFill(hs, hd, 200))(),
         np_fill, cv2 and (lambda: cv2.max(d, cv2.multiply(s, 200 / 255))), None),
        ("equalize", lambda: matte.equalize(p, out=p), lambda: matte.equalize(p),
         lambda b: (lambda h=b.make(p): lambda: lib.MaskEqualize(h))(), np_equalize,
         cv2 and (lambda: cv2.equalizeHist(p)), None),
    ]
    tiled = [
        ("add", "MaskAddEx", True, lambda a, b: np.minimum(a.astype(u16) + b, 255),
         lambda a, b: cv2.add(a, b)),
        ("subtract", "MaskSubEx", True, lambda a, b: np.where(a > b, a - b, 0),
         lambda a, b: cv2.subtract(a, b)),
        ("difference", "MaskDiffEx", None, lambda a, b: np.abs(a.astype(np.int16) - b),
         lambda a, b: cv2.absdiff(a, b)),
        ("intersect", "MaskAndEx", True, lambda a, b: a & b, lambda a, b: cv2.bitwise_and(a, b)),
        ("erode", "MaskErosion", True, lambda a, b: np.where(b > a, b - a, 0),
         lambda a, b: cv2.subtract(b, a)),
        ("dilate", "MaskDilation", True, lambda a, b: np.maximum(a, b),
         lambda a, b: cv2.max(a, b)),
    ]
    for name, export, flag, numpy_rule, cv_rule in tiled:
        function = getattr(matte, name)
        keywords = {("bitwise" if name == "intersect" else "saturate"): True} if flag else {}
        c_args = (1,) if flag else ()
        rows.append((
            f"{name} at ({k}, {k})",
            lambda f=function, kw=keywords: f(s, d, dx=k, dy=k, out=d, **kw),
            lambda f=function, kw=keywords: f(s, d, dx=k, dy=k, **kw),
            lambda b, e=export, a=c_args: (
                lambda hs=b.make(s), hd=b.make(d): lambda: getattr(lib, e)(hs, hd, k, k, *a))(),
            roi(numpy_rule), cv2 and roi(cv_rule), None))

    blur_slot = ctypes.c_int32(0)

    def c_blur(b):
        h = b.make(m)

        def call():
            lib.MaskBlur(h, RADIUS, 2, ctypes.byref(blur_slot), 0)
        return call

    w = 2 * RADIUS + 1
    rows.append((f"blur r={RADIUS}", None, lambda: matte.blur(m, RADIUS), c_blur, np_blur,
                 cv2 and (lambda: cv2.boxFilter(np.pad(m, 2 * RADIUS), -1, (w, w),
                                                borderType=cv2.BORDER_CONSTANT)[
                                                    RADIUS:-RADIUS, RADIUS:-RADIUS]),
                 ndimage and (lambda: ndimage.uniform_filter(padded(), w, mode="constant"))))
    rows += [
        ("palette", lambda: matte.palette(img_d, colours, m, out=img_d),
         lambda: matte.palette(img_d, colours, m),
         lambda b: (lambda hi=b.make(img_d), hx=b.make(m):
                    lambda: lib.ApplyPalette(hi, colours_p, hx))(),
         lambda: colours[m], cv2 and (lambda: cv2.LUT(cv2.merge([m, m, m]),
                                                     colours.reshape(256, 1, 3))), None),
        ("palette_at", lambda: matte.palette_at(img_d, colours, m, dx=k, dy=k, out=img_d),
         lambda: matte.palette_at(img_d, colours, m, dx=k, dy=k),
         lambda b: (lambda hi=b.make(img_d), hx=b.make(m):
                    lambda: lib.ApplyPaletteEx(hi, colours_p, k, k, hx))(),
         lambda: img_d[k:, k:].__setitem__(Ellipsis, colours[m[:n - k, :n - k]]), None, None),
        ("merge", lambda: matte.merge(img_s, img_d, m, out=img_d),
         lambda: matte.merge(img_s, img_d, m),
         lambda b: (lambda hs=b.make(img_s), hd=b.make(img_d), hm=b.make(m):
                    lambda: lib.MergeImage(hs, hd, hm))(),
         np_merge, cv2 and cv_merge, None),
        ("merge2", lambda: matte.merge2(img_s, img_d, m, s, out=img_d),
         lambda: matte.merge2(img_s, img_d, m, s),
         lambda b: (lambda hs=b.make(img_s), hd=b.make(img_d), hm=b.make(m), hg=b.make(s):
                    lambda: lib.MergeImage2(hs, hd, hm, hg))(),
         lambda: np.where((s == 0)[..., None], img_s, np_merge()), None, None),
        ("merge_at", lambda: matte.merge_at(m, img_s, d, img_d, dx=k, dy=k, out=img_d,
                                            mask_out=d),
         lambda: matte.merge_at(m, img_s, d, img_d, dx=k, dy=k),
         lambda b: (lambda hm=b.make(m), hs=b.make(img_s), hdm=b.make(d), hd=b.make(img_d):
                    lambda: lib.MergeImageEx(hm, hs, hdm, hd, k, k, 0, 0))(),
         np_merge_at, None, None),
    ]
    return rows


def fmt(seconds):
    return "—" if seconds is None else f"{seconds * 1e3:.3f}"


def ratio(a, b):
    return "—" if a is None or b is None else f"{a / b:.2f}"


def single_thread_table(sizes, min_time, repeat, only):
    print("| function | size | module, out= (ms) | module, new array (ms) | C export (ms) | "
          "× C | C, service's buffers (ms) | numpy (ms) | cv2 (ms) | scipy (ms) | × cv2 |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for n in sizes:
        count = len(cases(min(n, 64), np.random.default_rng(1)))
        for index in range(count):
            # Fresh arrays for each function: the in-place calls change them.
            row = cases(n, np.random.default_rng(index))[index]
            name, in_place, pure, c_maker, numpy_call, cv_call, scipy_call = row
            if only and only not in name:
                continue
            buffers = CBuffers(True)
            mine_call = in_place if in_place else pure
            t_mine, t_c, versus_c = paired_times(mine_call, c_maker(buffers), min_time, repeat)
            buffers.close()
            buffers = CBuffers(False)
            t_own = median_time(c_maker(buffers), min_time, repeat)
            buffers.close()
            t_in = t_mine if in_place else None
            t_pure = median_time(pure, min_time, repeat) if in_place else t_mine
            t_np = median_time(numpy_call, min_time, repeat) if numpy_call else None
            t_cv = median_time(cv_call, min_time, repeat) if cv_call else None
            t_sp = median_time(scipy_call, min_time, repeat) if scipy_call else None
            mine = t_mine
            print(f"| {name} | {n}² | {fmt(t_in)} | {fmt(t_pure)} | {fmt(t_c)} | "
                  f"{versus_c:.2f} | {fmt(t_own)} | {fmt(t_np)} | {fmt(t_cv)} | {fmt(t_sp)} | "
                  f"{ratio(mine, t_cv)} |", flush=True)


def default_cells_table(sizes, min_time, repeat, only):
    """Each function called with its defaults (no cell=: the service's own strips), against the
    export called through C on buffers of the service's default cells, in turn."""
    print("| function | size | module, defaults (ms) | C export, default cells (ms) | × C | "
          "within 1.1× |")
    print("|---|---|---|---|---|---|")
    for n in sizes:
        count = len(cases(min(n, 64), np.random.default_rng(1)))
        for index in range(count):
            name, in_place, pure, c_maker = cases(n, np.random.default_rng(index))[index][:4]
            if only and only not in name:
                continue
            buffers = CBuffers(True)
            t_mine, t_c, versus_c = paired_times(in_place or pure, c_maker(buffers), min_time,
                                                 repeat)
            buffers.close()
            print(f"| {name} | {n}² | {fmt(t_mine)} | {fmt(t_c)} | {versus_c:.2f} | "
                  f"{'yes' if versus_c <= 1.1 else 'no'} |", flush=True)


def thread_table(sizes, threads, min_time, repeat, only):
    print()
    print(f"| function | size | 1 thread (calls/s) | {threads} threads (calls/s) | speed-up |")
    print("|---|---|---|---|---|")
    for n in sizes:
        rng = np.random.default_rng(2)
        arrays = [(rng.integers(0, 256, (n, n), dtype=np.uint8),
                   rng.integers(0, 256, (n, n), dtype=np.uint8),
                   rng.integers(0, 256, (n, n, 3), dtype=np.uint8),
                   rng.integers(0, 256, (n, n, 3), dtype=np.uint8)) for _ in range(threads)]
        work = {
            "op multiply": lambda a: matte.op(a[0], a[1], "multiply", out=a[1]),
            "add at (16, 16)": lambda a: matte.add(a[0], a[1], dx=16, dy=16, out=a[1]),
            f"blur r={RADIUS}": lambda a: matte.blur(a[0], RADIUS),
            "merge": lambda a: matte.merge(a[2], a[3], a[0], out=a[3]),
        }
        for name, call in work.items():
            if only and only not in name:
                continue
            one = 1 / median_time(lambda: call(arrays[0]), min_time, repeat)
            calls_each = max(4, int(one * min_time))
            rates = []
            for _ in range(repeat):
                barrier = threading.Barrier(threads + 1)

                def run(a):
                    barrier.wait()
                    for _ in range(calls_each):
                        call(a)

                pool = [threading.Thread(target=run, args=(a,)) for a in arrays]
                for t in pool:
                    t.start()
                barrier.wait()
                start = time.perf_counter()
                for t in pool:
                    t.join()
                rates.append(threads * calls_each / (time.perf_counter() - start))
            many = statistics.median(rates)
            print(f"| {name} | {n}² | {one:.0f} | {many:.0f} | {many / one:.2f} |", flush=True)


def blur_radii_table(sizes, min_time, repeat):
    """matte.blur at each radius with the cells the module chooses (no cell=) against the
    service's default strips for the enlarged mask (the cells it had before they were chosen),
    all in alternation: round k runs the cases in order, round k + 1 in reverse."""
    radii = (1, 16, 64, 256)
    for n in sizes:
        m = np.random.default_rng(11).integers(0, 256, (n, n), dtype=np.uint8)
        strip = services.MemGetDefaultCellStrip()
        cases = []
        for r in radii:
            width = n + 2 * r
            default = (width, max(1, min(width, strip // width)))
            cases.append((f"r = {r}, chosen cells", lambda r=r: matte.blur(m, r)))
            cases.append((f"r = {r}, {default[0]} x {default[1]} strips",
                          lambda r=r, c=default: matte.blur(m, r, cell=c)))
        numbers = [calls_for(call, min_time) for _, call in cases]
        times = [[] for _ in cases]
        for k in range(repeat):
            order = range(len(cases)) if k % 2 == 0 else reversed(range(len(cases)))
            for i in order:
                times[i].append(run_time(cases[i][1], numbers[i]))
        medians = [statistics.median(t) for t in times]
        print(f"\nmatte.blur at {n}², {repeat} alternated rounds (medians; ÷ r = 1 of the same "
              f"cells)\n\n| case | ms | ÷ r = 1 | raw rounds (ms) |\n|---|---|---|---|")
        for i, (label, _) in enumerate(cases):
            first = medians[i % 2]
            raw = " ".join(f"{t * 1e3:.1f}" for t in times[i])
            print(f"| {label} | {medians[i] * 1e3:.2f} | {medians[i] / first:.2f} | {raw} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1024, 4096])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--min-time", type=float, default=0.05)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--filter", default="")
    parser.add_argument("--no-threads", action="store_true", help="the one-thread table only")
    parser.add_argument("--threads-only", action="store_true", help="the thread table only")
    parser.add_argument("--default-cells", action="store_true",
                        help="only the table of each function's default call against C")
    parser.add_argument("--blur-radii", action="store_true",
                        help="only the blur's radii with chosen cells and the default strips")
    args = parser.parse_args()
    print(f"matte {matte.__version__}, numpy {np.__version__}, "
          f"cv2 {cv2.__version__ if cv2 else 'missing'}, "
          f"scipy {'present' if ndimage else 'missing'}, CPUs allowed: "
          f"{len(os.sched_getaffinity(0))}\n")
    if args.blur_radii:
        blur_radii_table(args.sizes, args.min_time, args.repeat)
        return
    if args.default_cells:
        default_cells_table(args.sizes, args.min_time, args.repeat, args.filter)
        return
    if not args.threads_only:
        single_thread_table(args.sizes, args.min_time, args.repeat, args.filter)
    if not args.no_threads:
        thread_table(args.sizes, args.threads, args.min_time, args.repeat, args.filter)


if __name__ == "__main__":
    main()

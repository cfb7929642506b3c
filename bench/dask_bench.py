#!/usr/bin/python3
"""matte.dask against the usual ways of a Dask user, and against the whole-array matte call.

  PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_bench.py [--size 16384]
      [--chunk 4096] [--radius 8] [--workers 1,2,4,8] [--repeat 3] [--no-processes]
  PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_bench.py --overhead [--repeat 7]
  PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_bench.py --rss 32768,65536 \\
      [--chunk 2048] [--workers 8] [--folder /tmp]

The first form times blur, op (multiply) and add (at (16, 16)) on size² masks in chunk² chunks:
the whole-array matte call, matte.dask on the threaded scheduler with 1, 2, 4 and 8 threads, and
on a dask.distributed LocalCluster of as many one-thread worker processes; for the blur also
map_overlap(scipy.ndimage.uniform_filter, depth=r) and map_overlap(cv2.blur, depth=r) (each
only where its package is installed). Inputs are persisted first and results persisted (kept
as chunks where they were made), so the figures are the computation, not the transfer or the
assembly of one array. Each figure is the median of --repeat runs, in milliseconds.

The second form blurs (r = --radius, cropped) a size² mask from Zarr to Zarr in chunk² chunks
with --workers threads, in a child process per size, and prints the child's peak RSS (VmHWM). The masks are
written first, with flat patches so that they compress (the files stay a small part of the
mask's bytes); they are removed afterwards. --mmap-threshold N sets glibc's
MALLOC_MMAP_THRESHOLD_ for the child: chunk-sized blocks are then mapped and unmapped, instead of
staying in the threads' malloc arenas once freed.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

import numpy as np

import dask
import dask.array as da

import matte
import matte.dask as md


def median_ms(run, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def source_mask(size, chunk, seed):
    def block(b, block_info=None):
        (y0, _), (x0, _) = block_info[None]["array-location"]
        rng = np.random.default_rng(seed + y0 * 7 + x0)
        values = rng.integers(0, 256, size=b.shape, dtype=np.uint8)
        values[values < 60] = 0
        values[values > 200] = 255
        return values
    return da.zeros((size, size), dtype=np.uint8, chunks=chunk).map_blocks(block, dtype=np.uint8)


def usual_blur(function, radius):
    if function == "scipy":
        from scipy.ndimage import uniform_filter
        return lambda b: uniform_filter(b, size=2 * radius + 1, mode="constant")
    import cv2
    return lambda b: cv2.blur(b, (2 * radius + 1, 2 * radius + 1),
                              borderType=cv2.BORDER_CONSTANT)


def available(module):
    try:
        __import__(module)
        return True
    except ImportError:
        return False


def overhead(arguments):
    """The whole-array call and matte.dask on one thread, timed in turn, --repeat pairs: the
    median of the pairs' ratios (a busy machine slows both of a pair alike)."""
    size, chunk, r = arguments.size, arguments.chunk, arguments.radius
    s = source_mask(size, chunk, 1).persist(scheduler="threads")
    d = source_mask(size, chunk, 2).persist(scheduler="threads")
    whole_s, whole_d = s.compute(), d.compute()
    cases = {
        "blur": (lambda: matte.blur(whole_s, r), lambda: md.blur(s, r)),
        "blur, cropped": (lambda: matte.blur(whole_s, r, crop=True),
                          lambda: md.blur(s, r, crop=True)),
        "op multiply": (lambda: matte.op(whole_s, whole_d, "multiply"),
                        lambda: md.op(s, d, "multiply")),
        "add at (16, 16)": (lambda: matte.add(whole_s, whole_d, dx=16, dy=16),
                            lambda: md.add(s, d, dx=16, dy=16)),
    }
    with dask.config.set(scheduler="threads", num_workers=1):
        for name, (whole, lazy) in cases.items():
            ratios, wholes, chunked = [], [], []
            for _ in range(arguments.repeat):
                wholes.append(median_ms(whole, 1))
                chunked.append(median_ms(lambda: dask.persist(lazy()), 1))
                ratios.append(chunked[-1] / wholes[-1])
            print(f"{name}: whole {statistics.median(wholes):.0f} ms, matte.dask on one thread "
                  f"{statistics.median(chunked):.0f} ms, median ratio of {arguments.repeat} "
                  f"pairs {statistics.median(ratios):.2f}", flush=True)


def timings(arguments):
    size, chunk, r, repeat = arguments.size, arguments.chunk, arguments.radius, arguments.repeat
    s = source_mask(size, chunk, 1).persist(scheduler="threads")
    d = source_mask(size, chunk, 2).persist(scheduler="threads")
    whole_s, whole_d = s.compute(), d.compute()
    cases = {
        "blur": (lambda: matte.blur(whole_s, r), lambda a, b: md.blur(a, r)),
        "op multiply": (lambda: matte.op(whole_s, whole_d, "multiply"),
                        lambda a, b: md.op(a, b, "multiply")),
        "add at (16, 16)": (lambda: matte.add(whole_s, whole_d, dx=16, dy=16),
                            lambda a, b: md.add(a, b, dx=16, dy=16)),
    }
    peers = [p for p in ("scipy", "cv2") if available(p if p != "scipy" else "scipy.ndimage")]
    workers = [int(n) for n in arguments.workers.split(",")]
    rows = []
    for name, (whole, lazy) in cases.items():
        whole_ms = median_ms(whole, repeat)
        row = {"function": name, "whole": whole_ms}
        for n in workers:
            with dask.config.set(scheduler="threads", num_workers=n):
                row[("matte.dask", "threads", n)] = median_ms(
                    lambda: dask.persist(lazy(s, d)), repeat)
                if name == "blur":
                    for peer in peers:
                        row[(peer, "threads", n)] = median_ms(
                            lambda: dask.persist(s.map_overlap(usual_blur(peer, r), depth=r,
                                                               boundary=0, dtype=np.uint8)),
                            repeat)
        rows.append(row)
        print_row(row, workers, peers if name == "blur" else [], "threads")
    if arguments.processes:
        from dask.graph_manipulation import clone
        from distributed import Client, LocalCluster, wait
        for n in workers:
            with LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                              dashboard_address=None, silence_logs=40) as cluster, \
                    Client(cluster) as client:
                ps, pd = client.persist(source_mask(size, chunk, 1)), \
                    client.persist(source_mask(size, chunk, 2))
                wait([ps, pd])
                seed = [0]
                for row, (name, (_, lazy)) in zip(rows, cases.items()):
                    def run(make=lambda: lazy(ps, pd)):
                        # New keys each time (clone), or the cluster would hand back the last
                        # run's chunks.
                        seed[0] += 1
                        result = client.persist(clone(make(), omit=(ps, pd), seed=seed[0]))
                        wait(result)
                        client.cancel(result)
                        del result
                    row[("matte.dask", "processes", n)] = median_ms(run, repeat)
                    if name == "blur":
                        for peer in peers:
                            row[(peer, "processes", n)] = median_ms(
                                lambda: run(lambda: ps.map_overlap(usual_blur(peer, r), depth=r,
                                                                   boundary=0, dtype=np.uint8)),
                                repeat)
        for row, name in zip(rows, cases):
            print_row(row, workers, peers if name == "blur" else [], "processes")
    megapixels = size * size / 1e6
    print(f"\nthroughput in Mpx/s ({size}², {chunk}² chunks, r = {r}); whole-array matte: "
          + ", ".join(f"{row['function']} {megapixels / row['whole'] * 1000:.0f}" for row in rows))
    for row in rows:
        one = row[("matte.dask", "threads", workers[0])]
        print(f"{row['function']}: matte.dask on {workers[0]} thread / whole call = "
              f"{one / row['whole']:.2f}")


def print_row(row, workers, peers, kind):
    cells = [f"{row['function']}", kind, f"{row['whole']:.0f}"]
    for method in ["matte.dask"] + peers:
        cells.append(method + " " + " / ".join(
            f"{row[(method, kind, n)]:.0f}" if (method, kind, n) in row else "—"
            for n in workers))
    print(" | ".join(cells), flush=True)


CHILD = """
import sys, time, dask, dask.array as da, matte.dask as md
source, target, workers, radius = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
start = time.perf_counter()
with dask.config.set(scheduler="threads", num_workers=workers):
    md.blur(da.from_zarr(source), radius, crop=True).to_zarr(target)
seconds = time.perf_counter() - start
# The child's own peak (getrusage of the parent's children would count the parent's pages
# between fork and exec).
peak = [line.split()[1] for line in open("/proc/self/status") if line.startswith("VmHWM")][0]
print(f"{seconds:.1f} {int(peak) // 1024}")
"""


def patches(block, block_info=None):
    (y0, _), (x0, _) = block_info[None]["array-location"]
    y = np.arange(y0, y0 + block.shape[0], dtype=np.int64)[:, None]
    x = np.arange(x0, x0 + block.shape[1], dtype=np.int64)[None, :]
    values = (x // 64 * 7 + y // 48 * 13) % 256
    return np.where((x // 37 + y // 53) % 3 == 0, 0, values).astype(np.uint8)


def rss(arguments):
    for size in [int(n) for n in arguments.rss.split(",")]:
        source = os.path.join(arguments.folder, f"matte-dask-bench-{size}.zarr")
        target = os.path.join(arguments.folder, f"matte-dask-bench-{size}-blurred.zarr")
        try:
            da.zeros((size, size), dtype=np.uint8, chunks=arguments.chunk).map_blocks(
                patches, dtype=np.uint8).to_zarr(source, overwrite=True)
            environment = dict(os.environ)
            if arguments.mmap_threshold:
                environment["MALLOC_MMAP_THRESHOLD_"] = str(arguments.mmap_threshold)
            run = subprocess.run([sys.executable, "-c", CHILD, source, target,
                                  arguments.workers, str(arguments.radius)],
                                 capture_output=True, text=True, check=True, env=environment)
            seconds, peak = run.stdout.split()
            print(f"{size}² ({size * size / 2**30:.2f} GiB), {arguments.chunk}² chunks, "
                  f"{arguments.workers} threads, r = {arguments.radius}, "
                  f"MALLOC_MMAP_THRESHOLD_={arguments.mmap_threshold or 'unset'}: "
                  f"peak RSS {peak} MiB, {seconds} s", flush=True)
        finally:
            shutil.rmtree(source, ignore_errors=True)
            shutil.rmtree(target, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--size", type=int, default=16384)
    parser.add_argument("--chunk", type=int, default=None)
    parser.add_argument("--radius", type=int, default=8)
    parser.add_argument("--workers", default=None)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--no-processes", dest="processes", action="store_false")
    parser.add_argument("--overhead", action="store_true",
                        help="only the whole call against matte.dask on one thread, in pairs")
    parser.add_argument("--rss", default=None, help="sizes for the Zarr RSS runs, e.g. 32768,65536")
    parser.add_argument("--folder", default="/tmp")
    parser.add_argument("--mmap-threshold", type=int, default=0,
                        help="glibc's MALLOC_MMAP_THRESHOLD_ for the RSS runs' child (0: unset)")
    arguments = parser.parse_args()
    if arguments.rss:
        arguments.chunk = arguments.chunk or 2048
        arguments.workers = arguments.workers or "8"
        rss(arguments)
    else:
        arguments.chunk = arguments.chunk or 4096
        arguments.workers = arguments.workers or "1,2,4,8"
        overhead(arguments) if arguments.overhead else timings(arguments)


if __name__ == "__main__":
    main()

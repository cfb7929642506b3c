#!/usr/bin/python3
"""matte.dask against the usual ways of a Dask user, and against the whole-array matte call.

  PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_bench.py [--size 16384]
      [--chunk 4096] [--radius 8] [--workers 1,2,4,8] [--repeat 3] [--no-processes]
  PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_bench.py --overhead [--repeat 7]
      [--only blur,op,add] [--pool BYTES]
  PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_bench.py --primitives \\
      [--size 16384] [--chunk 2048] [--workers 1,8] [--repeat 5]
  PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_bench.py \\
      --rss 32768,16384x131072,65536 [--chunk 2048] [--workers 8] [--folder /tmp] \\
      [--writers banded,dask,banded-worker,dask-worker] [--malloc MALLOC_TRIM_THRESHOLD_=65536]
      [--block 8x4] [--worker-log N]

Every form takes --json FOLDER: its figures are written there (dask_scaling.json,
dask_overhead.json, dask_primitives.json, dask_rss.json), which bench/dask_plot.py draws.

The first form times blur, op (multiply) and add (at (16, 16)) on size² masks in chunk² chunks:
the whole-array matte call, matte.dask on the threaded scheduler with 1, 2, 4 and 8 threads, and
on a dask.distributed LocalCluster of as many one-thread worker processes; for the blur also
map_overlap(scipy.ndimage.uniform_filter, depth=r) and map_overlap(cv2.blur, depth=r) (each
only where its package is installed). Inputs are persisted first and results persisted (kept
as chunks where they were made), so the figures are the computation, not the transfer or the
assembly of one array. Each figure is the median of --repeat runs, in milliseconds.

--overhead times the whole-array call and matte.dask on one thread in turn, for every function
(--only: those whose names start so; --pool: the bound of matte.dask's pool of result arrays,
0 to turn it off). --primitives times matte.dask's hand-built graphs against
the Dask primitives' forms of the same results (map_overlap, pad + rechunk + map_blocks), in
turn, after checking both equal to the whole-array call.

--rss blurs (r = --radius, cropped) masks of the sizes given (N or HxW) from Zarr to Zarr in
chunk² chunks with --workers threads, in a child process per size, writer and allocator
setting, and prints the child's peak RSS (VmHWM). The masks are written first, with flat
patches so that they compress (the files stay a small part of the mask's bytes); they are
removed afterwards. Writers: banded (matte.dask.to_zarr, in blocks of --block chunks), dask
(Dask's .to_zarr()), and either on one dask.distributed worker process of --workers threads
(banded-worker, dask-worker; the worker's peak; --worker-log N shortens the worker's
transition and stimulus logs to N entries first). --malloc NAME=VALUE[,NAME=VALUE] adds a run
with glibc's settings in the child's environment, besides one with the defaults.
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


def image_of(mask):
    """An image (H, W, 3) in the mask's chunks, its channels one chunk."""
    return da.stack([mask, mask[::-1], mask[:, ::-1]], axis=2).rechunk(mask.chunks + ((3,),))


def overhead(arguments):
    """The whole-array call and matte.dask on one thread, timed in turn, --repeat pairs: the
    median of the pairs' ratios (a busy machine slows both of a pair alike), every function."""
    size, chunk, r = arguments.size, arguments.chunk, arguments.radius
    s = source_mask(size, chunk, 1).persist(scheduler="threads")
    d = source_mask(size, chunk, 2).persist(scheduler="threads")
    images = not arguments.only or any(
        name.startswith(("palette", "merge")) for name in arguments.only.split(","))
    i = image_of(s).persist(scheduler="threads") if images else None
    j = image_of(d).persist(scheduler="threads") if images else None
    ws, wd = s.compute(), d.compute()
    wi, wj = (i.compute(), j.compute()) if images else (None, None)
    table = np.arange(256)[::-1].copy()
    colours = np.random.default_rng(3).integers(0, 256, size=(256, 3))
    at = dict(dx=16, dy=16)
    cases = {
        f"blur r={r}, enlarged": (lambda: matte.blur(ws, r), lambda: md.blur(s, r)),
        f"blur r={r}, cropped": (lambda: matte.blur(ws, r, crop=True),
                                 lambda: md.blur(s, r, crop=True)),
        "op multiply": (lambda: matte.op(ws, wd, "multiply"), lambda: md.op(s, d, "multiply")),
        "invert": (lambda: matte.invert(wd), lambda: md.invert(d)),
        "threshold": (lambda: matte.threshold(wd, 100), lambda: md.threshold(d, 100)),
        "map": (lambda: matte.map(wd, table), lambda: md.map(d, table)),
        "fill": (lambda: matte.fill(ws, wd, 200), lambda: md.fill(s, d, 200)),
        "equalize": (lambda: matte.equalize(wd), lambda: md.equalize(d)),
        "palette": (lambda: matte.palette(wi, colours, ws), lambda: md.palette(i, colours, s)),
        "merge": (lambda: matte.merge(wi, wj, ws), lambda: md.merge(i, j, s)),
        "merge2": (lambda: matte.merge2(wi, wj, ws, wd), lambda: md.merge2(i, j, s, d)),
    }
    for function in ["add", "subtract", "difference", "intersect", "erode", "dilate"]:
        cases[f"{function} at (16, 16)"] = (
            lambda f=function: getattr(matte, f)(ws, wd, **at),
            lambda f=function: getattr(md, f)(s, d, **at))
    cases["palette_at (16, 16)"] = (lambda: matte.palette_at(wi, colours, ws, **at),
                                    lambda: md.palette_at(i, colours, s, **at))
    cases["merge_at (16, 16)"] = (lambda: matte.merge_at(ws, wi, wd, wj, **at),
                                  lambda: md.merge_at(s, i, d, j, **at))
    if arguments.only:
        cases = {name: case for name, case in cases.items()
                 if any(name.startswith(prefix) for prefix in arguments.only.split(","))}
    results = []
    pool = {} if arguments.pool is None else {"matte.buffer-pool": arguments.pool}
    with dask.config.set(pool, scheduler="threads", num_workers=1):
        for name, (whole, lazy) in cases.items():
            ratios, wholes, chunked = [], [], []
            for _ in range(arguments.repeat):
                wholes.append(median_ms(whole, 1))
                chunked.append(median_ms(lambda: dask.persist(lazy()), 1))
                ratios.append(chunked[-1] / wholes[-1])
            results.append({"function": name, "size": size, "chunk": chunk,
                            "pool bytes": arguments.pool,
                            "whole ms": statistics.median(wholes),
                            "matte.dask ms": statistics.median(chunked),
                            "ratio": statistics.median(ratios)})
            print(f"{name}: whole {statistics.median(wholes):.0f} ms, matte.dask on one thread "
                  f"{statistics.median(chunked):.0f} ms, median ratio of {arguments.repeat} "
                  f"pairs {statistics.median(ratios):.2f}", flush=True)
    save(arguments, "overhead", results)


def overlap_blur(mask, r, crop):
    """The blur as a Dask user writes it: map_overlap of the cropped whole-array blur with a
    margin of r zeros past the edges, on the mask zero-padded by r for the enlarged form."""
    def blurred(block):
        return matte.blur(np.ascontiguousarray(block), r, crop=True)
    source = mask if crop else da.pad(mask, r, mode="constant")
    return source.map_overlap(blurred, depth=r, boundary=0, dtype=np.uint8)


def shifted_add(source, destination, dx, dy):
    """add at (dx, dy) as a Dask user writes it: the part of the source that lands on the
    destination, zero-padded to the destination's shape and rechunked to its chunks, then
    map_blocks of the whole-array call on each pair of chunks, at the offset of the chunk's
    covered part."""
    hs, ws = source.shape
    hd, wd = destination.shape
    top, left = max(dy, 0), max(dx, 0)
    bottom, right = min(hd, dy + hs), min(wd, dx + ws)
    piece = source[top - dy:bottom - dy, left - dx:right - dx]
    placed = da.pad(piece, ((top, hd - bottom), (left, wd - right)), mode="constant")
    placed = placed.rechunk(destination.chunks)

    def call(s, d, block_info=None):
        (y0, y1), (x0, x1) = block_info[1]["array-location"]
        v0, v1, u0, u1 = max(y0, top), min(y1, bottom), max(x0, left), min(x1, right)
        if v0 >= v1 or u0 >= u1:
            return d
        covered = np.ascontiguousarray(s[v0 - y0:v1 - y0, u0 - x0:u1 - x0])
        return matte.add(covered, np.ascontiguousarray(d), dx=u0 - x0, dy=v0 - y0)
    return da.map_blocks(call, placed, destination, dtype=np.uint8)


def primitives(arguments):
    """matte.dask's graphs against the Dask primitives (map_overlap, pad + rechunk +
    map_blocks), in turn in one process, --repeat rounds; medians, and the median of the
    rounds' ratios."""
    size, chunk, r = arguments.size, arguments.chunk, arguments.radius
    s = source_mask(size, chunk, 1).persist(scheduler="threads")
    d = source_mask(size, chunk, 2).persist(scheduler="threads")
    whole_s, whole_d = s.compute(), d.compute()
    cases = {
        f"blur r={r}, cropped": (lambda: md.blur(s, r, crop=True),
                                 lambda: overlap_blur(s, r, True),
                                 lambda: matte.blur(whole_s, r, crop=True)),
        f"blur r={r}, enlarged": (lambda: md.blur(s, r), lambda: overlap_blur(s, r, False),
                                  lambda: matte.blur(whole_s, r)),
        "add at (16, 16)": (lambda: md.add(s, d, dx=16, dy=16),
                            lambda: shifted_add(s, d, 16, 16),
                            lambda: matte.add(whole_s, whole_d, dx=16, dy=16)),
        "add at (-1000, 3000)": (lambda: md.add(s, d, dx=-1000, dy=3000),
                                 lambda: shifted_add(s, d, -1000, 3000),
                                 lambda: matte.add(whole_s, whole_d, dx=-1000, dy=3000)),
    }
    results = []
    for threads in [int(n) for n in arguments.workers.split(",")]:
        with dask.config.set(scheduler="threads", num_workers=threads):
            for name, (ours, peer, whole) in cases.items():
                for a, b in [(ours(), peer())]:
                    if not np.array_equal(a.compute(), whole()):
                        sys.exit(f"{name}: matte.dask differs from the whole-array call")
                    if not np.array_equal(b.compute(), whole()):
                        sys.exit(f"{name}: the primitive's form differs from the whole-array call")
                mine, theirs, ratios = [], [], []
                for _ in range(arguments.repeat):
                    mine.append(median_ms(lambda: dask.persist(ours()), 1))
                    theirs.append(median_ms(lambda: dask.persist(peer()), 1))
                    ratios.append(theirs[-1] / mine[-1])
                row = {"function": name, "threads": threads, "size": size, "chunk": chunk,
                       "matte.dask ms": statistics.median(mine),
                       "primitive ms": statistics.median(theirs),
                       "primitive / matte.dask": statistics.median(ratios)}
                results.append(row)
                print(f"{name}, {threads} thread(s): matte.dask {row['matte.dask ms']:.0f} ms, "
                      f"primitive {row['primitive ms']:.0f} ms, median ratio of "
                      f"{arguments.repeat} rounds {row['primitive / matte.dask']:.2f}",
                      flush=True)
    save(arguments, "primitives", results)


def save(arguments, kind, results):
    """The figures as JSON under --json, for bench/dask_plot.py."""
    if not arguments.json:
        return
    import json
    os.makedirs(arguments.json, exist_ok=True)
    with open(os.path.join(arguments.json, f"dask_{kind}.json"), "w") as file:
        json.dump({"kind": kind, "command": " ".join(sys.argv[1:]), "results": results}, file,
                  indent=1)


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
    save(arguments, "scaling", [
        {"function": row["function"], "size": size, "chunk": chunk, "whole ms": row["whole"],
         "runs": [{"method": method, "kind": kind, "workers": n, "ms": ms}
                  for key, ms in row.items() if isinstance(key, tuple)
                  for method, kind, n in [key]]} for row in rows])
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
source, target, workers, radius, writer = sys.argv[1], sys.argv[2], int(sys.argv[3]), \\
    int(sys.argv[4]), sys.argv[5]
rows, columns = [int(n) if n != "default" else None for n in sys.argv[6].split("x")]
worker_log = int(sys.argv[7])
def peak_kib():
    # The process's own peak (getrusage of the parent's children would count the parent's pages
    # between fork and exec).
    return int([line.split()[1] for line in open("/proc/self/status")
                if line.startswith("VmHWM")][0])
on_worker = writer.endswith("-worker")
if on_worker:
    # One dask.distributed worker process of `workers` threads, started by its nanny (which
    # sets the allocator's environment it is configured with), and the worker's peak.
    from distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=1, threads_per_worker=workers, processes=True,
                           dashboard_address=None, silence_logs=40)
    client = Client(cluster)
    writer = writer[:-len("-worker")]
    if worker_log:
        # The worker keeps its last 100000 task transitions and 10000 stimuli (distributed
        # 2022.12 has no setting for either): shortened, to see what they hold.
        def shorten(dask_worker, length=worker_log):
            from collections import deque
            dask_worker.state.log = deque(maxlen=length)
            dask_worker.state.stimulus_log = deque(maxlen=length)
        client.run(shorten)
start = time.perf_counter()
with dask.config.set(num_workers=workers) if on_worker else \\
        dask.config.set(scheduler="threads", num_workers=workers):
    blurred = md.blur(da.from_zarr(source), radius, crop=True)
    if writer == "banded":
        md.to_zarr(blurred, target, rows=rows, columns=columns)
    else:
        blurred.to_zarr(target)
seconds = time.perf_counter() - start
peak = list(client.run(peak_kib).values())[0] if on_worker else peak_kib()
print(f"{seconds:.1f} {peak // 1024}")
"""


def patches(block, block_info=None):
    (y0, _), (x0, _) = block_info[None]["array-location"]
    y = np.arange(y0, y0 + block.shape[0], dtype=np.int64)[:, None]
    x = np.arange(x0, x0 + block.shape[1], dtype=np.int64)[None, :]
    values = (x // 64 * 7 + y // 48 * 13) % 256
    return np.where((x // 37 + y // 53) % 3 == 0, 0, values).astype(np.uint8)


def rss(arguments):
    """Peak RSS of the Zarr to Zarr blur, one child per size, writer and allocator setting."""
    settings = {"glibc's defaults": {}}
    for setting in arguments.malloc:
        settings[setting] = dict(item.split("=", 1) for item in setting.split(","))
    results = []
    log = f", worker log {arguments.worker_log}" if arguments.worker_log else ""
    for text in arguments.rss.split(","):
        height, _, width = text.partition("x")
        height, width = int(height), int(width or height)
        source = os.path.join(arguments.folder, f"matte-dask-bench-{height}x{width}.zarr")
        target = os.path.join(arguments.folder, f"matte-dask-bench-{height}x{width}-blurred.zarr")
        try:
            da.zeros((height, width), dtype=np.uint8, chunks=arguments.chunk).map_blocks(
                patches, dtype=np.uint8).to_zarr(source, overwrite=True)
            for writer in arguments.writers.split(","):
                for label, variables in settings.items():
                    shutil.rmtree(target, ignore_errors=True)
                    environment = dict(os.environ, **variables)
                    run = subprocess.run([sys.executable, "-c", CHILD, source, target,
                                          arguments.workers, str(arguments.radius), writer,
                                          arguments.block, str(arguments.worker_log)],
                                         capture_output=True, text=True, check=True,
                                         env=environment)
                    seconds, peak = run.stdout.split()
                    results.append({"height": height, "width": width, "chunk": arguments.chunk,
                                    "threads": int(arguments.workers),
                                    "radius": arguments.radius, "writer": writer,
                                    "block": arguments.block,
                                    "worker log": arguments.worker_log,
                                    "allocator": label, "peak MiB": int(peak),
                                    "seconds": float(seconds)})
                    print(f"{height} x {width} ({height * width / 2**30:.2f} GiB), "
                          f"{arguments.chunk}² chunks, {arguments.workers} threads, "
                          f"r = {arguments.radius}, {writer} (block {arguments.block}{log}), "
                          f"{label}: peak RSS {peak} MiB, "
                          f"{seconds} s", flush=True)
        finally:
            shutil.rmtree(source, ignore_errors=True)
            shutil.rmtree(target, ignore_errors=True)
    save(arguments, "rss", results)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--size", type=int, default=16384)
    parser.add_argument("--chunk", type=int, default=None)
    parser.add_argument("--radius", type=int, default=8)
    parser.add_argument("--workers", default=None)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--no-processes", dest="processes", action="store_false")
    parser.add_argument("--only", default=None,
                        help="--overhead: the cases whose names start so, e.g. blur,op,add")
    parser.add_argument("--pool", type=int, default=None,
                        help="--overhead: matte.dask's result pool bound in bytes (Dask's "
                             "'matte.buffer-pool'; 0 turns it off; default: the package's)")
    parser.add_argument("--primitives", action="store_true",
                        help="matte.dask's graphs against map_overlap and rechunk + map_blocks")
    parser.add_argument("--json", default=None,
                        help="a folder to write the figures into as JSON (for dask_plot.py)")
    parser.add_argument("--overhead", action="store_true",
                        help="only the whole call against matte.dask on one thread, in pairs")
    parser.add_argument("--rss", default=None, help="sizes for the Zarr RSS runs, e.g. 32768,65536")
    parser.add_argument("--folder", default="/tmp")
    parser.add_argument("--writers", default="banded,dask",
                        help="the RSS runs' writers: banded (matte.dask.to_zarr), dask (.to_zarr), "
                             "each also on one distributed worker: banded-worker, dask-worker")
    parser.add_argument("--block", default="defaultxdefault",
                        help="ROWSxCOLUMNS of chunks in a block of matte.dask.to_zarr's writes")
    parser.add_argument("--worker-log", type=int, default=0,
                        help="--rss on a worker: shorten the worker's transition and stimulus "
                             "logs to this many entries first")
    parser.add_argument("--malloc", action="append", default=[],
                        help="glibc settings for an RSS run's child besides the defaults, e.g. "
                             "MALLOC_TRIM_THRESHOLD_=65536 (repeatable)")
    arguments = parser.parse_args()
    if arguments.rss:
        arguments.chunk = arguments.chunk or 2048
        arguments.workers = arguments.workers or "8"
        rss(arguments)
    else:
        arguments.chunk = arguments.chunk or 4096
        arguments.workers = arguments.workers or "1,2,4,8"
        if arguments.primitives:
            primitives(arguments)
        elif arguments.overhead:
            overhead(arguments)
        else:
            timings(arguments)


if __name__ == "__main__":
    main()

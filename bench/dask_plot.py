#!/usr/bin/python3
"""Plots of bench/dask_bench.py's JSON results (--json FOLDER): the scaling against threads and
processes (dask_scaling.json), the peak memory against the mask's size (dask_rss.json) and the
cost of chunking on one thread (dask_overhead.json).

  /usr/bin/python3 bench/dask_plot.py RESULTS_FOLDER [DOCS_FOLDER]

draw(results_dir, docs_dir) writes docs_dir/dask_scaling.png, dask_memory.png and
dask_overhead.png for the results it finds, and returns the paths written (bench/plot.py calls
it too).
"""
import json
import os
import sys


def _load(results_dir, kind):
    path = os.path.join(results_dir, f"dask_{kind}.json")
    if not os.path.exists(path):
        return None
    with open(path) as file:
        return json.load(file)


def _scaling(figure_path, data):
    import matplotlib.pyplot as plt
    rows = data["results"]
    found = {run["kind"] for row in rows for run in row["runs"]}
    kinds = [kind for kind in ("threads", "processes") if kind in found]
    figure, axes = plt.subplots(1, len(kinds), figsize=(5.5 * len(kinds), 4.2), squeeze=False,
                                sharey=True)
    for axis, kind in zip(axes[0], kinds):
        for row in rows:
            methods = sorted({run["method"] for run in row["runs"] if run["kind"] == kind})
            for method in methods:
                runs = sorted((run["workers"], run["ms"]) for run in row["runs"]
                              if run["kind"] == kind and run["method"] == method)
                megapixels = row["size"] ** 2 / 1e6
                label = row["function"] if method == "matte.dask" else \
                    f"{row['function']}, map_overlap({method})"
                axis.plot([n for n, _ in runs], [megapixels / ms * 1000 for _, ms in runs],
                          marker="o", linestyle="-" if method == "matte.dask" else "--",
                          label=label)
        axis.set_xscale("log", base=2)
        axis.set_xticks(sorted({run["workers"] for row in rows for run in row["runs"]}))
        axis.get_xaxis().set_major_formatter(plt.ScalarFormatter())
        axis.set_xlabel("threads" if kind == "threads" else "worker processes (one thread each)")
        axis.set_title(f"{kind}: {rows[0]['size']}² masks, {rows[0]['chunk']}² chunks")
        axis.grid(True, alpha=0.3)
    axes[0][0].set_ylabel("megapixels per second")
    axes[0][0].legend(fontsize=7, loc="upper right")
    figure.tight_layout()
    figure.savefig(figure_path, dpi=110)
    plt.close(figure)


def _memory(figure_path, data):
    import matplotlib.pyplot as plt
    rows = data["results"]
    figure, axis = plt.subplots(figsize=(7.5, 6))
    series = sorted({(row["writer"], row["allocator"]) for row in rows})
    names = {"banded": "matte.dask.to_zarr (blocks)", "dask": "Dask's .to_zarr()"}
    sizes = {}
    for writer, allocator in series:
        points = sorted((row["height"] * row["width"] / 2**30, row["peak MiB"]) for row in rows
                        if row["writer"] == writer and row["allocator"] == allocator)
        axis.plot([p[0] for p in points], [p[1] for p in points], marker="o",
                  linestyle="-" if writer == "banded" else "--",
                  label=f"{names.get(writer, writer)}, {allocator}")
    for row in rows:
        sizes[row["height"] * row["width"] / 2**30] = \
            f"{row['height']} × {row['width']}\n({row['height'] * row['width'] / 2**30:g} GiB)"
    axis.set_xticks(sorted(sizes), [sizes[x] for x in sorted(sizes)])
    axis.axhline(512, color="grey", linestyle=":", label="512 MiB")
    axis.set_xlabel("mask")
    axis.set_ylabel("peak RSS (MiB)")
    first = rows[0]
    axis.set_title(f"blur r = {first['radius']}, Zarr to Zarr, {first['chunk']}² chunks, "
                   f"{first['threads']} threads")
    axis.set_ylim(bottom=0)
    axis.grid(True, alpha=0.3)
    axis.legend(fontsize=7, loc="upper center", bbox_to_anchor=(0.5, -0.18), ncol=1)
    figure.tight_layout()
    figure.savefig(figure_path, dpi=110)
    plt.close(figure)


def _overhead(figure_path, data):
    import matplotlib.pyplot as plt
    rows = data["results"]
    figure, axis = plt.subplots(figsize=(7.5, 0.28 * len(rows) + 1.6))
    names = [row["function"] for row in rows]
    ratios = [row["ratio"] for row in rows]
    positions = list(range(len(rows)))[::-1]
    axis.barh(positions, ratios, color=["tab:blue" if r <= 1.15 else "tab:orange"
                                        for r in ratios])
    axis.set_yticks(positions, names, fontsize=8)
    axis.axvline(1.0, color="black", linewidth=0.8)
    axis.axvline(1.15, color="grey", linestyle=":", label="1.15")
    first = rows[0]
    axis.set_xlabel("matte.dask on one thread ÷ the whole-array call (median of pairs)")
    axis.set_title(f"cost of chunking: {first['size']}² in {first['chunk']}² chunks")
    axis.grid(True, axis="x", alpha=0.3)
    axis.legend(fontsize=7, loc="lower right")
    figure.tight_layout()
    figure.savefig(figure_path, dpi=110)
    plt.close(figure)


def draw(results_dir, docs_dir):
    """The PNG plots of the results found in results_dir, written into docs_dir."""
    import matplotlib
    matplotlib.use("Agg")
    written = []
    for kind, name, plot in [("scaling", "dask_scaling.png", _scaling),
                             ("rss", "dask_memory.png", _memory),
                             ("overhead", "dask_overhead.png", _overhead)]:
        data = _load(results_dir, kind)
        if data is None or not data["results"]:
            continue
        path = os.path.join(docs_dir, name)
        plot(path, data)
        written.append(path)
    return written


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    for path in draw(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else
                     os.path.join(here, "..", "docs")):
        print(path)

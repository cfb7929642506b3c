#!/usr/bin/env python3
"""Draws the benchmark tables as PNG plots.

    bench/plot.py RESULTS_DIR DOCS_DIR

RESULTS_DIR holds the JSON files that `matte_bench --matte_json=FILE` writes (the shape of Google
Benchmark's --benchmark_format=json, one median per case, plus the program's series): main.json,
the run with the default cells, and cells-*.json, one run per cell choice of the sweep. Writes into
DOCS_DIR:

    bench-sizes.png   ns per pixel against size, each family beside its peer
    bench-radii.png   MaskBlur against cv::boxFilter over the radius
    bench-cells.png   the cell-size sweep: ns per pixel of the cell-dependent exports per choice

and then calls draw(RESULTS_DIR, DOCS_DIR) from bench/dask_plot.py, when that file exists.
`bench/run.sh --plots` makes the JSON files and runs this.
"""

import importlib.util
import json
import math
import pathlib
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

BENCH_DIR = pathlib.Path(__file__).resolve().parent


def load(path):
    """{case name: ns per pixel}, the context and the series of one JSON file."""
    data = json.loads(pathlib.Path(path).read_text())
    per_pixel = {}
    for run in data.get("benchmarks", []):
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        pixels = run.get("px", 0)
        if pixels > 0:
            name = run.get("run_name", run["name"]).removesuffix("/real_time")
            per_pixel[name] = run["real_time"] / pixels
    return per_pixel, data.get("context", {}), data.get("matte_series", [])


def side_of(label):
    match = re.match(r"(\d+)", label)
    return int(match.group(1)) if match else None


def draw_sizes(per_pixel, series, out):
    """One panel per size sweep: the export and its peer, ns/px against the side."""
    sweeps = [
        s
        for s in series
        if "size sweep" in s["title"] and sum(c in per_pixel for c in s["cases"]) >= 2
    ]
    if not sweeps:
        return False
    columns = 3
    rows = math.ceil(len(sweeps) / columns)
    figure, axes = plt.subplots(rows, columns, figsize=(5 * columns, 3.8 * rows), squeeze=False)
    for axis, sweep in zip(axes.flat, sweeps):
        sides = [side_of(label) for label in sweep["labels"]]
        peers = sweep.get("peer_cases") or [""] * len(sides)
        for cases, style in ((sweep["cases"], "o-"), (peers, "s--")):
            points = [(side, per_pixel[c]) for side, c in zip(sides, cases) if c in per_pixel]
            if points:
                name = next(c for c in cases if c in per_pixel)
                axis.plot(*zip(*points), style, label=re.sub(r"/\d+", "", name, count=1))
        axis.set_xscale("log", base=2)
        axis.set_xticks(sides, [f"{s}²" for s in sides], rotation=45)
        axis.set_ylim(0, axis.get_ylim()[1] * 1.25)  # room for the legend above the lines
        axis.set_title(re.sub(r",? ?size sweep.*", "", sweep["title"]), fontsize=10)
        axis.set_ylabel("ns per pixel")
        axis.grid(alpha=0.3)
        axis.legend(fontsize=8)
    for axis in list(axes.flat)[len(sweeps) :]:
        axis.set_visible(False)
    figure.suptitle("Cost against size, one thread (lower is better)")
    figure.tight_layout()
    figure.savefig(out, dpi=100)
    plt.close(figure)
    return True


def draw_radii(per_pixel, out):
    radii = sorted(
        {int(m.group(1)) for n in per_pixel if (m := re.fullmatch(r"MaskBlur/r(\d+)/8192", n))}
    )
    if not radii:
        return False
    figure, axis = plt.subplots(figsize=(7, 4.2))
    for pattern, style, label in (
        ("MaskBlur/r{}/8192", "o-", "MaskBlur (plain blur, enlarged mask)"),
        ("cv::boxFilter/8192/r{}", "s--", "cv::boxFilter"),
    ):
        points = [(r, per_pixel[pattern.format(r)]) for r in radii if pattern.format(r) in per_pixel]
        if points:
            axis.plot(*zip(*points), style, label=label)
    axis.set_xscale("log", base=2)
    axis.set_xticks(radii, [str(r) for r in radii])
    axis.set_ylim(bottom=0)
    axis.set_xlabel("radius")
    axis.set_ylabel("ns per pixel of the enlarged mask")
    axis.set_title("Box blur at 8192², one thread (lower is better)")
    axis.grid(alpha=0.3)
    axis.legend()
    figure.tight_layout()
    figure.savefig(out, dpi=100)
    plt.close(figure)
    return True


def cell_pixels(cells):
    """Pixels of one cell of an 8192² mask under a --matte_cell choice, for the order."""
    try:
        if cells.startswith("strip"):
            return int(cells.partition(":")[2] or 65536)
        width, _, height = cells.partition("x")
        return int(width) * int(height)
    except ValueError:
        return math.inf


CELL_PANELS = (
    (
        "Tiled exports",
        r"Mask(AddEx|SubEx|DiffEx|AndEx|Erosion|Dilation)/.*/8192|MaskDiffEx/8192",
    ),
    ("MaskBlur (radius)", r"MaskBlur/r\d+/8192"),
    ("Merges and palettes", r"(MergeImage|MergeImageEx|MergeImage2|ApplyPalette|ApplyPaletteEx)/8192"),
)


def draw_cells(runs, out):
    """ns/px of each cell-dependent export under each cell choice, in three panels."""
    if not runs:
        return False
    runs = sorted(runs, key=lambda run: (not run[0].startswith("strip"), cell_pixels(run[0])))
    labels = [cells for cells, _ in runs]
    figure, axes = plt.subplots(1, len(CELL_PANELS), figsize=(6 * len(CELL_PANELS), 4.8))
    for axis, (title, pattern) in zip(axes, CELL_PANELS):
        names = sorted(
            {n for _, per_pixel in runs for n in per_pixel if re.fullmatch(pattern, n)},
            key=lambda n: [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", n)],
        )
        if not names:
            axis.set_visible(False)
            continue
        for name in names:
            values = [per_pixel.get(name, float("nan")) for _, per_pixel in runs]
            axis.plot(range(len(runs)), values, "o-", label=name.removesuffix("/8192"))
        axis.set_xticks(range(len(runs)), labels, rotation=30, ha="right")
        axis.set_ylim(bottom=0)
        axis.set_title(title)
        axis.set_ylabel("ns per pixel")
        axis.grid(alpha=0.3)
        axis.legend(fontsize=7, ncol=2 if len(names) > 6 else 1)
    figure.suptitle(
        "The service's cells, 8192² (strip:P = full-width strips of P pixels; lower is better)"
    )
    figure.tight_layout()
    figure.savefig(out, dpi=100)
    plt.close(figure)
    return True


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    results, docs = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    docs.mkdir(parents=True, exist_ok=True)
    drawn = []
    main_json = results / "main.json"
    if main_json.exists():
        per_pixel, _, series = load(main_json)
        if draw_sizes(per_pixel, series, docs / "bench-sizes.png"):
            drawn.append("bench-sizes.png")
        if draw_radii(per_pixel, docs / "bench-radii.png"):
            drawn.append("bench-radii.png")
    cell_runs = []
    for path in sorted(results.glob("cells-*.json")):
        per_pixel, context, _ = load(path)
        cell_runs.append((context.get("matte_cells", path.stem), per_pixel))
    if draw_cells(cell_runs, docs / "bench-cells.png"):
        drawn.append("bench-cells.png")
    dask_plot = BENCH_DIR / "dask_plot.py"
    if dask_plot.exists():
        found = importlib.util.spec_from_file_location("dask_plot", dask_plot)
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        module.draw(results, docs)
        drawn.append("(bench/dask_plot.py)")
    print("drew " + (", ".join(drawn) if drawn else "nothing: no results in " + str(results)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

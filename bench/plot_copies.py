"""Draws the in-memory service's rectangle copies against the page offset of the caller's block
(the CSV files bench/copy_sweep.cpp prints) into one PNG: each copy's time over the reference
memcpy's, measured in the same rounds.

    /usr/bin/python3 bench/plot_copies.py OUT.png LABEL=FILE.csv [LABEL=FILE.csv ...]
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# (column, reference column, label, style)
CURVES = [
    ("memcpy_out", "memcpy_out_ref", "memcpy buffer → block", "-"),
    ("ReadRect", "memcpy_out_ref", "ReadRect", "-"),
    ("ReadRectFilled", "memcpy_out_ref", "ReadRectFilled", ":"),
    ("memcpy_in", "memcpy_in_ref", "memcpy block → buffer", "-"),
    ("WriteRect", "memcpy_in_ref", "WriteRect", "-"),
    ("CopyRectToBuffer", "memcpy_rows_fresh", "CopyRectToBuffer (÷ malloc + memcpy)", "-"),
]


def main():
    out, runs = sys.argv[1], [arg.split("=", 1) for arg in sys.argv[2:]]
    figure, axes = plt.subplots(len(runs), 1, figsize=(10, 4 * len(runs)), squeeze=False)
    for (label, path), axis in zip(runs, axes[:, 0]):
        rows = list(csv.DictReader(open(path)))
        offsets = [int(row["offset"]) for row in rows]
        for column, reference, name, style in CURVES:
            ratios = [float(row[column]) / float(row[reference]) for row in rows]
            axis.plot(offsets, ratios, style, linewidth=1, label=name)
        axis.axhline(1.2, color="grey", linestyle="--", linewidth=0.8)
        axis.set_xscale("symlog", linthresh=128, linscale=1.5)
        axis.set_xlim(0, 4096)
        axis.set_ylim(0.6, 2.2)
        axis.set_xlabel("caller's block: bytes past a page boundary (storage on one); "
                        "linear to 128, then log")
        axis.set_ylabel("time ÷ memcpy at offset 2048")
        axis.set_title(label)
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize=8, ncol=2)
    figure.tight_layout()
    figure.savefig(out, dpi=100)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The table and the plot of bench/wasm_bench.sh's runs.

Reads the JSON lines bench/wasm_bench.sh wrote (one per case, side and round: ms per call),
prints the medians with the wasm builds' ratios to the native baseline and AVX2 levels and the
goals (Markdown), then every round's figure, and draws the ratios into a PNG with matplotlib.

    /usr/bin/python3 bench/wasm_report.py build/bench-results/wasm.jsonl --plot=docs/bench-wasm.png
"""
import argparse
import json
import statistics
import sys

SIDES = ["native@baseline", "native@avx2", "wasm@simd128", "wasm-baseline@baseline"]
SIDE_TITLES = {
    "native@baseline": "native baseline",
    "native@avx2": "native AVX2",
    "wasm@simd128": "wasm SIMD128",
    "wasm-baseline@baseline": "wasm baseline",
    "before@simd128": "wasm SIMD128 before",
}

# Each case's family and the most it may take over the native build at its baseline level.
FAMILIES = [
    ("MaskOp", "whole mask", 1.5),
    ("MaskInvert", "whole mask", 1.5),
    ("MaskThresh", "whole mask", 1.5),
    ("MaskMap", "whole mask", 1.5),
    ("MaskFill", "whole mask", 1.5),
    ("MaskEqualize", "whole mask", 1.5),
    ("MaskAddEx", "tiled", 1.5),
    ("MaskSubEx", "tiled", 1.5),
    ("MaskErosion", "tiled", 1.5),
    ("MaskDilation", "tiled", 1.5),
    ("MaskBlur", "blur", 2.0),
    ("ApplyPalette", "palette", None),
    ("MergeImage", "merge", 2.0),
]


def family_of(case):
    for prefix, family, goal in FAMILIES:
        if case.startswith(prefix):
            return family, goal
    return "", None


def load(path):
    runs = {}  # (case, side) -> [ms per round]
    cases = []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if not line.strip():
                continue
            run = json.loads(line)
            if run["case"] not in cases:
                cases.append(run["case"])
            runs.setdefault((run["case"], run["side"]), []).append(run["ms"])
    return cases, runs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results")
    parser.add_argument("--plot", help="the PNG to draw (none when not given)")
    args = parser.parse_args()
    cases, runs = load(args.results)
    if not cases:
        sys.exit("wasm_report.py: no runs in " + args.results)
    median = {key: statistics.median(values) for key, values in runs.items()}
    rounds = max(len(values) for values in runs.values())

    def ms(case, side):
        return median.get((case, side))

    def ratio(case, side, over):
        a, b = ms(case, side), ms(case, over)
        return a / b if a and b else None

    def text(value, digits=2):
        return "—" if value is None else f"{value:.{digits}f}"

    seen = list(dict.fromkeys(side for _, side in runs))  # in the order first run
    present = [side for side in SIDES if side in seen] + [s for s in seen if s not in SIDES]
    natives = [side for side in present if side.startswith("native@")]
    others = [side for side in present if not side.startswith("native@")]
    title = lambda side: SIDE_TITLES.get(side, side)
    ratios = [(side, over) for side in others for over in natives]
    judged = "wasm@simd128" in present and "native@baseline" in present

    print(f"Medians of {rounds} rounds, ms per call (4096², one processor):\n")
    print("| case | " + " | ".join([title(side) for side in present]
                                   + [f"{title(side)} ÷ {title(over)}" for side, over in ratios])
          + (" | goal (wasm SIMD128 ÷ native baseline) | met |" if judged else " |"))
    print("|---|" + "---:|" * (len(present) + len(ratios)) + ("---|---|" if judged else ""))
    for case in cases:
        line = (f"| {case} | " + " | ".join([text(ms(case, side)) for side in present]
                                           + [text(ratio(case, side, over))
                                              for side, over in ratios]) + " |")
        if judged:
            family, goal = family_of(case)
            simd = ratio(case, "wasm@simd128", "native@baseline")
            met = ("—" if goal is None or simd is None else
                   "yes" if simd <= goal else f"no: {simd / goal:.2f}× the goal")
            line += (f" ≤ {goal}× ({family})" if goal else f" none ({family})") + f" | {met} |"
        print(line)

    print("\nEvery round, ms per call (rounds in the order run):\n")
    print("| case | " + " | ".join(title(side) for side in present) + " |")
    print("|---|" + "---|" * len(present))
    for case in cases:
        print(f"| {case} | " + " | ".join(
            " ".join(f"{v:.2f}" for v in runs.get((case, side), [])) for side in present) + " |")

    if args.plot:
        if not judged or "native@avx2" not in present or "wasm-baseline@baseline" not in present:
            print("wasm_report.py: no plot (it needs the four default sides)", file=sys.stderr)
        else:
            draw(args.plot, cases, ratio, "before@simd128" in present)


def draw(path, cases, ratio, with_before):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    shown = SIDES[1:] + (["before@simd128"] if with_before else [])
    colours = {"native@avx2": "#7f7f7f", "wasm@simd128": "#1f77b4",
               "wasm-baseline@baseline": "#ff7f0e", "before@simd128": "#aec7e8"}
    height = 0.8 / len(shown)
    figure, axes = plt.subplots(figsize=(9, 0.55 * len(cases) + 1.6))
    for i, side in enumerate(shown):
        values = [ratio(case, side, "native@baseline") or 0 for case in cases]
        positions = [c + (i - (len(shown) - 1) / 2) * height for c in range(len(cases))]
        axes.barh(positions, values, height=height, color=colours[side],
                  label=SIDE_TITLES[side])
    for c, case in enumerate(cases):
        goal = family_of(case)[1]
        if goal:
            axes.plot([goal, goal], [c - 0.45, c + 0.45], color="black", linewidth=2)
    axes.plot([], [], color="black", linewidth=2, label="goal (wasm ÷ native baseline)")
    axes.axvline(1.0, color="black", linewidth=0.6, linestyle=":")
    axes.set_yticks(range(len(cases)))
    axes.set_yticklabels(cases)
    axes.invert_yaxis()
    axes.set_xlabel("time per call ÷ the native build at its baseline level (median)")
    axes.set_title("matte at 4096², one processor: wasm under Node against native")
    axes.legend(loc="lower right", fontsize="small")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    print(f"\nwasm_report.py: drew {path}", file=sys.stderr)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The pictures of docs/coming-from-cv2.md and docs/exports.md, made with matte from the sample
photographs, and the idioms those pages show (imported by the tests, which hold each to its
numpy model).

    PYTHONPATH=build/release/python /usr/bin/python3 docs/pictures.py [SAMPLES [OUT]]

SAMPLES defaults to samples/, OUT to docs/pictures/. Every picture is a row of panels (the inputs,
then the result) on a white ground, written as PNG by matte.write; the same run writes the same
bytes.
"""
import os
import sys

import numpy as np

import matte

GAP = 8  # white pixels between panels and around the row


# --- The idioms ----------------------------------------------------------------------------------

def erode3x3(mask):
    """cv2.erode(mask, np.ones((3, 3), np.uint8)): the minimum over each 3 x 3 neighbourhood,
    pixels outside the mask ignored. The minimum of the mask is the inverse of the maximum of its
    inverse, and dilate (saturate=False) raises a mask to a shifted one: 8 shifts of the inverse."""
    inverse = matte.invert(mask)
    grown = inverse.copy()
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            if dx or dy:
                matte.dilate(inverse, grown, dx=dx, dy=dy, out=grown)
    return matte.invert(grown, out=grown)


def dilate3x3(mask):
    """cv2.dilate(mask, np.ones((3, 3), np.uint8)): the maximum over each 3 x 3 neighbourhood."""
    grown = mask.copy()
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            if dx or dy:
                matte.dilate(mask, grown, dx=dx, dy=dy, out=grown)
    return grown


def gaussian_like(mask, radius, passes=3):
    """About cv2.GaussianBlur(mask, (0, 0), sigma) with sigma = sqrt(passes * r * (r + 1) / 3):
    `passes` box blurs of radius r at the mask's size (each a (2r + 1)^2 mean, truncated, zeros
    beyond the edges)."""
    for _ in range(passes):
        mask = matte.blur(mask, radius, "none", crop=True)
    return mask


def composite(cutout_rgb, alpha, backdrop):
    """The RGBA cut-out over the backdrop: (rgb * a + backdrop * (255 - a)) / 255 per channel, the
    quotient truncated (cv2 and numpy code rounds it)."""
    return matte.merge(cutout_rgb, backdrop, alpha)


def equalize_like_cv2(mask):
    """cv2.equalizeHist's rule in numpy, to show beside matte.equalize: every level mapped through
    the histogram's cumulative sum onto 0-255, rounded."""
    histogram = np.bincount(mask.ravel(), minlength=256)
    cdf = np.cumsum(histogram)
    low = cdf[np.nonzero(histogram)[0][0]]
    if cdf[-1] == low:
        return mask.copy()
    table = np.rint((cdf - low) * 255.0 / (cdf[-1] - low)).clip(0, 255).astype(np.uint8)
    return table[mask]


# --- Panels --------------------------------------------------------------------------------------

def as_rgb(array):
    return np.repeat(array[..., None], 3, axis=2) if array.ndim == 2 else array


def smaller(array, factor):
    """Every `factor`-th pixel: small pictures of whole photographs."""
    return np.ascontiguousarray(array[::factor, ::factor])


def row(*panels):
    """The panels side by side, top-aligned, on white."""
    panels = [as_rgb(p) for p in panels]
    height = max(p.shape[0] for p in panels) + 2 * GAP
    width = sum(p.shape[1] for p in panels) + GAP * (len(panels) + 1)
    picture = np.full((height, width, 3), 255, np.uint8)
    x = GAP
    for panel in panels:
        picture[GAP:GAP + panel.shape[0], x:x + panel.shape[1]] = panel
        x += panel.shape[1] + GAP
    return picture


# --- The pictures --------------------------------------------------------------------------------

def inputs(samples):
    read = lambda name, **keywords: matte.read(os.path.join(samples, name), **keywords)  # noqa: E731
    coverage = read("horse.png", channel="grey", invert=True)  # the horse, 255 inside
    h, w = coverage.shape
    return {
        "coverage": coverage,
        "shape": matte.threshold(coverage, 128),
        "astronaut": np.ascontiguousarray(read("astronaut.png")[:h, :w]),
        "coffee": np.ascontiguousarray(read("coffee.png")[:h, :w]),
        "cat": read("chelsea.png", channel="grey"),
        "cat_rgb": read("chelsea.png"),
        "fade": np.array(_table(os.path.join(samples, "fade.txt")), np.uint8),
        "heat": np.array(_table(os.path.join(samples, "heat.txt")), np.uint8).reshape(-1, 3),
    }


def _table(path):
    numbers = []
    with open(path) as text:
        for line in text:
            line = line.split("#")[0].replace(",", " ")
            numbers += [int(word) for word in line.split()]
    return numbers


def cv2_pictures(i):
    """docs/coming-from-cv2.md's pictures: {name: picture}."""
    shape, coverage = i["shape"], i["coverage"]
    eroded = shape
    for _ in range(6):  # six 3 x 3 erosions: a border of 6 pixels taken off, visible at this size
        eroded = erode3x3(eroded)
    feathered = matte.blur(coverage, 3, "product", crop=True)
    cutout = composite(i["astronaut"], feathered, i["coffee"])
    return {
        "cv2-erode.png": row(smaller(shape, 2), smaller(eroded, 2),
                             smaller(matte.op(shape, eroded, "subtract"), 2)),
        "cv2-blur.png": row(smaller(coverage, 2), smaller(matte.blur(coverage, 6, crop=True), 2),
                            smaller(gaussian_like(coverage, 6), 2)),
        "cv2-composite.png": row(smaller(i["astronaut"], 2), smaller(feathered, 2),
                                 smaller(i["coffee"], 2), smaller(cutout, 2)),
        "cv2-equalize.png": row(smaller(i["cat"], 2), smaller(matte.equalize(i["cat"]), 2),
                                smaller(equalize_like_cv2(i["cat"]), 2)),
        "cv2-offsets.png": row(
            smaller(matte.add(shape, np.zeros_like(shape), dx=60, dy=30), 2),
            smaller(matte.dilate(shape, np.zeros_like(shape), dx=60, dy=30), 2)),
    }


def export_pictures(i):
    """docs/exports.md's pictures, one per export: {name: picture}, a quarter of each side."""
    shape, coverage, cat = i["shape"], i["coverage"], i["cat"]
    h, w = coverage.shape
    cat_part = np.ascontiguousarray(cat[:h, :w]) if cat.shape[0] >= h else np.ascontiguousarray(
        np.pad(cat, ((0, max(0, h - cat.shape[0])), (0, max(0, w - cat.shape[1]))))[:h, :w])
    feathered = matte.blur(coverage, 8, "product", crop=True)
    ring = matte.op(shape, erode3x3(erode3x3(erode3x3(shape))), "subtract")
    small = lambda a: smaller(a, 4)  # noqa: E731
    empty = np.zeros_like(shape)
    merged_at, _ = matte.merge_at(shape, i["astronaut"], empty, i["coffee"], dx=40, dy=20,
                                  threshold=255)
    indices = np.ascontiguousarray(i["cat"])
    return {
        "MaskOp.png": row(small(shape), small(cat_part), small(matte.op(shape, cat_part, "min"))),
        "MaskInvert.png": row(small(cat), small(matte.invert(cat))),
        "MaskThresh.png": row(small(cat), small(matte.threshold(cat, 100))),
        "MaskMap.png": row(small(cat), small(matte.map(cat, i["fade"]))),
        "MaskFill.png": row(small(shape), small(cat_part), small(matte.fill(shape, cat_part, 200))),
        "MaskEqualize.png": row(small(cat), small(matte.equalize(cat))),
        "MaskAddEx.png": row(small(shape), small(matte.add(shape, shape, dx=60, dy=30))),
        "MaskSubEx.png": row(small(shape), small(matte.subtract(shape, shape, dx=60, dy=30))),
        "MaskDiffEx.png": row(small(shape), small(matte.difference(shape, shape, dx=60, dy=30))),
        "MaskAndEx.png": row(small(shape), small(matte.intersect(shape, shape, dx=60, dy=30))),
        "MaskErosion.png": row(small(shape), small(matte.erode(shape, shape, dx=12, dy=0))),
        "MaskDilation.png": row(small(shape), small(matte.dilate(shape, shape, dx=12, dy=0))),
        "MaskBlur.png": row(small(coverage), small(matte.blur(coverage, 8, "max", crop=False))),
        "ApplyPalette.png": row(small(indices), small(matte.palette(i["cat_rgb"], i["heat"],
                                                                    indices))),
        "ApplyPaletteEx.png": row(small(cat_part), small(i["coffee"]), small(matte.palette_at(
            i["coffee"], i["heat"], cat_part, dx=80, dy=40))),
        "MergeImage.png": row(small(i["astronaut"]), small(feathered), small(i["coffee"]),
                              small(matte.merge(i["astronaut"], i["coffee"], feathered))),
        "MergeImage2.png": row(small(i["astronaut"]), small(feathered), small(ring),
                               small(matte.merge2(i["astronaut"], i["coffee"], feathered, ring))),
        "MergeImageEx.png": row(small(shape), small(i["astronaut"]), small(merged_at)),
    }


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    samples = argv[1] if len(argv) > 1 else os.path.join(here, "..", "samples")
    out = argv[2] if len(argv) > 2 else os.path.join(here, "pictures")
    os.makedirs(out, exist_ok=True)
    i = inputs(samples)
    pictures = {**cv2_pictures(i), **{"export-" + k: v for k, v in export_pictures(i).items()}}
    for name, picture in sorted(pictures.items()):
        matte.write(os.path.join(out, name), picture)
    return sorted(pictures)


if __name__ == "__main__":
    for written in main(sys.argv):
        print(written)

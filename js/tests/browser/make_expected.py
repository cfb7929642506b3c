"""Writes expected.json for the demo page's test (browser-test.mjs): what the native Python module
gives for every function on a sample, with the inputs the page makes from it (web/demo.js: the
photo's grey, the mask at or above 128, the checked backdrop, the table and palette, each
control at its default), as each result's shape and SHA-256. Run from the repository's root
against a release build's module:

    PYTHONPATH=build/release/python /usr/bin/python3 js/tests/browser/make_expected.py
"""
import hashlib
import json
import os

import numpy as np

import matte

SAMPLE = "coffee.png"  # no colour profile: the browser's decode is the file's bytes
HERE = os.path.dirname(os.path.abspath(__file__))


def digest(array):
    array = np.ascontiguousarray(array)
    return {"width": array.shape[1], "height": array.shape[0],
            "channels": 3 if array.ndim == 3 else 1,
            "sha256": hashlib.sha256(array.tobytes()).hexdigest()}


def main():
    photo = matte.read(os.path.join("samples", SAMPLE))
    rgb = photo.astype(np.int32)
    grey = ((77 * rgb[..., 0] + 150 * rgb[..., 1] + 29 * rgb[..., 2]) >> 8).astype(np.uint8)
    mask = matte.threshold(grey, 128)
    y, x = np.mgrid[0:photo.shape[0], 0:photo.shape[1]]
    on = (((x >> 4) + (y >> 4)) & 1).astype(bool)
    backdrop = np.where(on[..., None], np.array([230, 120, 40]), np.array([40, 60, 160]))
    backdrop = backdrop.astype(np.uint8)
    table = [255 - ((v * v) >> 8) for v in range(256)]
    palette = [[v, (v * 3) & 255, 255 - v] for v in range(256)]
    given = {"SOURCE_MASK": mask, "INDICES": grey, "DESTINATION_MASK": grey, "COVERAGE": mask,
             "SOURCE_PICTURE": photo, "DESTINATION_PICTURE": backdrop, "DESTINATION_IMAGE": photo,
             "TABLE": table, "PALETTE": palette}
    codes = {"OPERATOR": {c: n for n, c in matte.OPERATORS.items()},
             "BLUR_MODE": {c: n for n, c in matte.BLUR_MODES.items()}}
    expected = {"sample": SAMPLE, "input": digest(photo), "mask": digest(mask), "results": {}}
    for name, row in matte.CATALOGUE.items():
        controls = {}
        for a in row["arguments"]:
            default = a["default"] if a["default"] is not None else 0
            if a["role"] == "INT":
                controls[a["keyword"]] = 8 if a["keyword"] == "radius" else default
            elif a["role"] == "FLAG":
                controls[a["keyword"]] = bool(default)
            elif a["role"] in codes:
                controls[a["keyword"]] = codes[a["role"]][default]
        positional = [given.get(a["role"], controls.get(a["keyword"]))
                      for a in row["arguments"] if a["form"] == "positional" and a["role"] != "RESULT"]
        keywords = {k: v for k, v in controls.items()
                    if any(a["keyword"] == k and a["form"] != "positional" for a in row["arguments"])}
        result = getattr(matte, name)(*positional, **keywords)
        expected["results"][name] = digest(result[0] if isinstance(result, tuple) else result)
    with open(os.path.join(HERE, "expected.json"), "w") as file:
        json.dump(expected, file, indent=1)
        file.write("\n")


if __name__ == "__main__":
    main()

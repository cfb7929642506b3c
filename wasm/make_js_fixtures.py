"""Writes the JavaScript module's fixtures (wasm/js-fixtures/): a few small masks, images, a table
and a palette, and what the native Python module gives for every case of cases.json on them, as
raw bytes. The JavaScript tests (js/tests/) run the same cases on the wasm build and compare byte
for byte. Run from the repository's root against a release build's module:

    PYTHONPATH=build/release/python /usr/bin/python3 wasm/make_js_fixtures.py
"""
import json
import os

import numpy as np

import matte

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "js-fixtures")
W, H = 37, 23  # odd sizes: no row or vector width divides them

y, x = np.mgrid[0:H, 0:W]
INPUTS = {
    # A soft shape with 0 and 255 runs; a ramp; a small one for the offset exports.
    "A": np.clip((x - 18) ** 2 + (y - 11) ** 2, 0, 255).astype(np.uint8) ^ 255,
    "B": ((x * 7 + y * 11) % 256).astype(np.uint8),
    "S": (((x[:9, :13] * 31) ^ (y[:9, :13] * 17)) % 256).astype(np.uint8),
    "I": np.stack([(x * 5) % 256, (y * 9) % 256, (x * y) % 256], axis=-1).astype(np.uint8),
    "J": np.stack([(255 - x * 3) % 256, (x + y * 13) % 256, np.full_like(x, 77)],
                  axis=-1).astype(np.uint8),
    "K": np.stack([x[:9, :13] * 19 % 256, y[:9, :13] * 29 % 256, (x[:9, :13] + y[:9, :13]) % 256],
                  axis=-1).astype(np.uint8),
    "P": ((np.arange(200 * 3) * 37 + 11) % 256).astype(np.uint8).reshape(200, 3),
}
INPUTS["C"] = ((x * y * 3 + 40) % 256).astype(np.uint8)
INPUTS["X"] = (INPUTS["B"] % 200).astype(np.uint8)  # indices into the palette's 200 colours
INPUTS["Y"] = (INPUTS["S"] % 210).astype(np.uint8)  # and some beyond (black)


def main():
    with open(os.path.join(HERE, "cases.json")) as file:
        cases = json.load(file)
    for name, array in INPUTS.items():
        array.tofile(os.path.join(HERE, f"input-{name}.bin"))
    for case in cases:
        args = [INPUTS[a] if isinstance(a, str) and a in INPUTS else a for a in case["args"]]
        result = getattr(matte, case["function"])(*args, **case.get("options", {}))
        results = result if isinstance(result, tuple) else (result,)
        with open(os.path.join(HERE, f"{case['name']}.bin"), "wb") as file:
            for array in results:
                file.write(np.ascontiguousarray(array).tobytes())


if __name__ == "__main__":
    main()

"""Feather the horse's coverage and merge the astronaut into the coffee through it:
python3 examples/feather_merge.py [SAMPLES [OUTPUT]]; a second run replaces OUTPUT."""
import sys

import numpy as np

import matte

samples, output = (sys.argv[1:] + ["samples", "feathered-merge.png"])[:2]
coverage = matte.read(f"{samples}/horse.png", channel="grey", invert=True)  # dark horse: coverage
feathered = matte.blur(coverage, 8, mode="product", crop=True)  # soft edge, kept inside the shape
h, w = coverage.shape
astronaut = np.ascontiguousarray(matte.read(f"{samples}/astronaut.png")[:h, :w])
coffee = np.ascontiguousarray(matte.read(f"{samples}/coffee.png")[:h, :w])
matte.merge(astronaut, coffee, feathered, out=coffee)  # in place: nothing copied
matte.write(output, coffee)

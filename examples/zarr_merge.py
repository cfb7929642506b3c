"""Feather a mask kept in Zarr and merge a photograph into a backdrop through it, chunk by chunk:
FOLDER holds mask.zarr (H, W), photo.zarr and backdrop.zarr (H, W, 3); merged.zarr is written.

    python3 examples/zarr_merge.py [FOLDER] [--overwrite]

A second run stops where merged.zarr is already there (a Zarr array is not replaced unasked);
run it again with --overwrite to replace it."""
import sys

import dask.array as da
import zarr.errors

import matte.dask as md

folder = ([a for a in sys.argv[1:] if a != "--overwrite"] + ["."])[0]
mask = da.from_zarr(f"{folder}/mask.zarr")  # (H, W) uint8, read chunk by chunk
soft = md.blur(mask, 8, mode="product", crop=True)  # feathered inside the shape
photo, backdrop = da.from_zarr(f"{folder}/photo.zarr"), da.from_zarr(f"{folder}/backdrop.zarr")
# Computed here and written a block of chunks at a time, in memory that does not grow with the size.
try:
    md.to_zarr(md.merge(photo, backdrop, soft), f"{folder}/merged.zarr",
               overwrite="--overwrite" in sys.argv[1:])
except zarr.errors.ContainsArrayError:
    sys.exit(f"{folder}/merged.zarr is there from an earlier run: run again with --overwrite to "
             f"replace it")

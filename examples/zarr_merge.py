"""Feather a mask kept in Zarr and merge a photograph into a backdrop through it, chunk by chunk:
FOLDER holds mask.zarr (H, W), photo.zarr and backdrop.zarr (H, W, 3); merged.zarr is written."""
import sys

import dask.array as da

import matte.dask as md

folder = (sys.argv[1:] + ["."])[0]
mask = da.from_zarr(f"{folder}/mask.zarr")  # (H, W) uint8, read chunk by chunk
soft = md.blur(mask, 8, mode="product", crop=True)  # feathered inside the shape
photo, backdrop = da.from_zarr(f"{folder}/photo.zarr"), da.from_zarr(f"{folder}/backdrop.zarr")
# Computed here and written a block of chunks at a time, in memory that does not grow with the size.
md.to_zarr(md.merge(photo, backdrop, soft), f"{folder}/merged.zarr")

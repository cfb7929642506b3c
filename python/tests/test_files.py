"""matte.read and matte.write over the tool's file layer, and the README's example script."""
import os
import subprocess
import sys

import numpy as np
import pytest

import matte
from conftest import EXAMPLES, SAMPLES


def test_masks_and_images_survive_png_and_pnm(tmp_path, rng):
    mask = rng.integers(0, 256, (13, 17), dtype=np.uint8)
    image = rng.integers(0, 256, (13, 17, 3), dtype=np.uint8)
    for name, array in [("m.png", mask), ("m.pgm", mask), ("i.png", image), ("i.ppm", image),
                        ("i.pnm", image)]:
        matte.write(str(tmp_path / name), array)
        back = matte.read(str(tmp_path / name))
        assert back.dtype == np.uint8 and back.flags.c_contiguous
        np.testing.assert_array_equal(back, array)


def test_read_takes_the_tools_rules(tmp_path):
    image = np.zeros((2, 2, 3), np.uint8)
    image[0, 0] = (255, 0, 0)
    image[0, 1] = (0, 0, 255)
    path = str(tmp_path / "c.png")
    matte.write(path, image)
    grey = matte.read(path, channel="grey")
    assert grey.shape == (2, 2) and grey[0, 0] == (77 * 255 + 128) // 256
    assert grey[0, 1] == (29 * 255 + 128) // 256
    assert matte.read(path, channel="r")[0, 0] == 255
    assert matte.read(path, channel="b", invert=True)[0, 1] == 0
    assert matte.read(path, channel="a").min() == 255
    assert matte.read(path, kind="image").shape == (2, 2, 3)
    np.testing.assert_array_equal(matte.read(path, kind="mask", channel="g"), np.zeros((2, 2)))


def test_refusals_are_value_errors_with_the_tools_reason(tmp_path):
    horse = os.path.join(SAMPLES, "horse.png")
    with pytest.raises(ValueError, match="drop_alpha=True"):
        matte.read(horse)  # RGBA
    assert matte.read(horse, drop_alpha=True).shape[2] == 3
    with pytest.raises(ValueError, match="cannot open"):
        matte.read(str(tmp_path / "missing.png"))
    junk = tmp_path / "junk.png"
    junk.write_bytes(b"not an image")
    with pytest.raises(ValueError):
        matte.read(str(junk))
    with pytest.raises(ValueError, match="unknown output format"):
        matte.write(str(tmp_path / "x.jpg2"), np.zeros((2, 2), np.uint8))
    with pytest.raises(ValueError, match="grey mask"):
        matte.write(str(tmp_path / "x.ppm"), np.zeros((2, 2), np.uint8))


def test_a_failed_write_leaves_the_old_file(tmp_path):
    target = tmp_path / "kept.png"
    matte.write(str(target), np.zeros((2, 2), np.uint8))
    before = target.read_bytes()
    with pytest.raises(OSError):
        matte.write(str(tmp_path / "no-such-folder" / "x.png"), np.zeros((2, 2), np.uint8))
    assert target.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.png"]


def test_the_example_script_feathers_and_merges(tmp_path):
    output = tmp_path / "feathered-merge.png"
    subprocess.run([sys.executable, os.path.join(EXAMPLES, "feather_merge.py"), SAMPLES,
                    str(output)], check=True, env=dict(os.environ))
    result = matte.read(str(output))
    coverage = matte.read(os.path.join(SAMPLES, "horse.png"), channel="grey", invert=True)
    h, w = coverage.shape
    coffee = matte.read(os.path.join(SAMPLES, "coffee.png"))[:h, :w]
    astronaut = matte.read(os.path.join(SAMPLES, "astronaut.png"))[:h, :w]
    assert result.shape == (h, w, 3)
    # Outside the horse the coffee stays; well inside it the astronaut shows.
    np.testing.assert_array_equal(result[coverage == 0], coffee[coverage == 0])
    inside = matte.blur(coverage, 8, mode="product", crop=True) == 255
    assert inside.any()
    np.testing.assert_array_equal(result[inside], astronaut[inside])

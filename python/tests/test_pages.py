"""matte.read's page= over multi-page TIFF files, counted from 1 as the tool's --page."""
import struct

import numpy as np
import pytest

import matte


def multi_page_tiff(pages):
    """A little-endian TIFF of uncompressed 8-bit pages, each (array) grey (H, W) or RGB (H, W, 3),
    one strip a page, written byte by byte."""
    out = bytearray(b"II*\0\0\0\0\0")
    link = 4  # where the offset of the next directory goes
    for array in pages:
        height, width = array.shape[:2]
        samples = 1 if array.ndim == 2 else 3
        data = len(out)
        out += array.tobytes()
        bits = len(out)
        out += struct.pack("<3H", 8, 8, 8)
        if len(out) % 2:
            out += b"\0"
        directory = len(out)
        struct.pack_into("<I", out, link, directory)
        entries = [(256, 4, 1, width), (257, 4, 1, height),
                   (258, 3, samples, 8 if samples == 1 else bits), (259, 3, 1, 1),
                   (262, 3, 1, 1 if samples == 1 else 2), (273, 4, 1, data),
                   (277, 3, 1, samples), (278, 4, 1, height), (279, 4, 1, array.size)]
        out += struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            if kind == 3 and count == 1:
                out += struct.pack("<HHIHH", tag, kind, count, value, 0)
            else:
                out += struct.pack("<HHII", tag, kind, count, value)
        link = len(out)
        out += b"\0\0\0\0"
    return bytes(out)


def test_each_page_reads_and_one_past_the_last_says_how_many(tmp_path, rng):
    grey = rng.integers(0, 256, (2, 3), dtype=np.uint8)
    rgb = rng.integers(0, 256, (4, 5, 3), dtype=np.uint8)
    path = tmp_path / "pages.tif"
    path.write_bytes(multi_page_tiff([grey, rgb]))
    np.testing.assert_array_equal(matte.read(str(path)), grey)
    np.testing.assert_array_equal(matte.read(str(path), page=1), grey)
    np.testing.assert_array_equal(matte.read(str(path), page=2), rgb)
    np.testing.assert_array_equal(matte.read(str(path), page=2, channel="g"), rgb[:, :, 1])
    with pytest.raises(ValueError,
                       match="page 3 asked for, but the file has 2 pages; page=N reads page N"):
        matte.read(str(path), page=3)


@pytest.mark.parametrize("page, error, message", [
    (0, ValueError, "read: page must be 1 to 2147483647, not 0"),
    (-1, ValueError, "read: page must be 1 to 2147483647, not -1"),
    (2**31, OverflowError, "read: page must be 1 to 2147483647, not 2147483648"),
    (True, TypeError, "read: page must be an int .*, not bool"),
    (2.0, TypeError, "read: page must be an int .*, not float"),
    ("2", TypeError, "read: page must be an int .*, not str"),
    (None, TypeError, "read: page must be an int .*, not NoneType"),
])
def test_a_bad_page_is_refused_naming_it(tmp_path, page, error, message):
    path = tmp_path / "pages.tif"
    path.write_bytes(multi_page_tiff([np.zeros((1, 1), np.uint8)] * 2))
    with pytest.raises(error, match=message):
        matte.read(str(path), page=page)


def test_page_is_keyword_only(tmp_path):
    path = tmp_path / "pages.tif"
    path.write_bytes(multi_page_tiff([np.zeros((1, 1), np.uint8)] * 2))
    with pytest.raises(TypeError):
        matte.read(str(path), "auto", None, False, False, 268435456, 2)


def test_other_formats_have_only_the_first_page(tmp_path):
    path = str(tmp_path / "one.png")
    matte.write(path, np.full((2, 2), 9, np.uint8))
    np.testing.assert_array_equal(matte.read(path, page=1), np.full((2, 2), 9))
    with pytest.raises(ValueError,
                       match="only TIFF files have more than one page; this file has one; page=N"):
        matte.read(path, page=2)

"""Python's own conventions for files: the file system's failures as OSError subclasses, content
as ValueError, file objects, decode/encode over bytes, the dtype advice, the LockError hint."""
import io
import mmap
import os
import pathlib
import threading
import warnings

import numpy as np
import pytest

import matte
from conftest import SAMPLES

HORSE = os.path.join(SAMPLES, "horse.png")


def _file_system_cases(tmp_path):
    directory_named_png = tmp_path / "folder.png"
    directory_named_png.mkdir()
    mask = np.zeros((4, 4), np.uint8)
    cases = [
        ("read a missing file", lambda p: matte.read(p), str(tmp_path / "missing.png"),
         FileNotFoundError),
        ("read a directory", lambda p: matte.read(p), str(tmp_path), IsADirectoryError),
        ("write into a missing folder", lambda p: matte.write(p, mask),
         str(tmp_path / "no-such-folder" / "x.png"), FileNotFoundError),
        ("write over a directory", lambda p: matte.write(p, mask), str(directory_named_png),
         IsADirectoryError),
        # sysfs refuses new files even to root.
        ("write where no file may be made", lambda p: matte.write(p, mask), "/sys/matte-test.png",
         PermissionError),
    ]
    if os.geteuid() != 0:  # root reads any file whatever its mode
        unreadable = tmp_path / "unreadable.png"
        matte.write(unreadable, mask)
        unreadable.chmod(0)
        cases.append(("read without permission", lambda p: matte.read(p), str(unreadable),
                      PermissionError))
    return cases


def test_the_file_systems_failures_are_oserror_subclasses_with_the_path(tmp_path):
    for what, call, path, error in _file_system_cases(tmp_path):
        with pytest.raises(error) as raised:
            call(path)
        assert raised.value.filename == path, what
        assert raised.value.errno is not None, what
        assert not isinstance(raised.value, ValueError), what
    # Nothing was left behind by the failed writes.
    assert sorted(p.name for p in tmp_path.iterdir() if p.name != "unreadable.png") == [
        "folder.png"]
    assert list((tmp_path / "folder.png").iterdir()) == []


def test_content_that_cannot_be_used_is_a_value_error(tmp_path):
    junk = tmp_path / "junk.png"
    junk.write_bytes(b"not an image at all")
    empty = tmp_path / "empty.png"
    empty.write_bytes(b"")
    wide = np.zeros((4, 16384), np.uint8)
    cases = [
        (lambda: matte.read(junk), "not a recognised image file"),
        (lambda: matte.read(empty), "empty"),
        (lambda: matte.read(HORSE), "drop_alpha=True"),
        (lambda: matte.write(tmp_path / "wide.webp", wide), "WebP holds at most 16383"),
        (lambda: matte.encode(wide, "webp"), "WebP holds at most 16383"),
        (lambda: matte.write(tmp_path / "x.png", np.zeros((30, 30), np.uint8), max_pixels=899),
         "pass max_pixels="),
        (lambda: matte.decode(b"P5\n3 3\n255\nab"), "buffer"),
    ]
    for call, words in cases:
        with pytest.raises(ValueError) as raised:
            call()
        assert not isinstance(raised.value, OSError)
        assert words in str(raised.value)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["empty.png", "junk.png"]


def test_decode_takes_any_bytes_like_object_and_equals_read():
    data = pathlib.Path(HORSE).read_bytes()
    want = matte.read(HORSE, channel="grey", invert=True)
    with open(HORSE, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        for buffer in [data, bytearray(data), memoryview(data), np.frombuffer(data, np.uint8),
                       mapped]:
            got = matte.decode(buffer, channel="grey", invert=True)
            np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(matte.decode(data, drop_alpha=True),
                                  matte.read(HORSE, drop_alpha=True))
    for bad, error, words in [
        ("a str", TypeError, "bytes-like object"),
        (42, TypeError, "bytes-like object"),
        (memoryview(data)[::2], TypeError, "contiguous"),
        (b"", ValueError, "buffer: the file is empty"),
        (data[:100], ValueError, "buffer: "),
    ]:
        with pytest.raises(error, match=words):
            matte.decode(bad)


def test_bytes_stay_a_path_and_the_message_points_at_decode():
    data = pathlib.Path(HORSE).read_bytes()
    with pytest.raises(ValueError, match=r"null byte .*matte\.decode\(data\)"):
        matte.read(data)
    # bytes naming a file are its path, as in os.
    assert matte.read(os.fsencode(HORSE), drop_alpha=True).shape == (328, 400, 3)


FORMATS = [("png", {}), ("tiff", {}), ("pgm", {}), ("pnm", {}), ("webp", {}),
           ("jpeg", {"quality": 80}), ("webp", {"quality": 60})]


@pytest.mark.parametrize("name,keywords", FORMATS)
def test_encode_gives_the_bytes_write_writes(tmp_path, rng, name, keywords):
    mask = rng.integers(0, 256, (21, 34), dtype=np.uint8)
    path = tmp_path / f"m.{name}"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", matte.LossyWriteWarning)
        matte.write(path, mask, **keywords)
        data = matte.encode(mask, name, **keywords)
        dotted = matte.encode(mask, "." + name.upper(), **keywords)
    assert type(data) is bytes
    assert data == path.read_bytes() == dotted
    np.testing.assert_array_equal(matte.decode(data), matte.read(path))


def test_file_objects_are_read_from_and_written_to(tmp_path, rng):
    image = rng.integers(0, 256, (9, 11, 3), dtype=np.uint8)
    stream = io.BytesIO(b"header")
    stream.seek(0, io.SEEK_END)
    matte.write(stream, image, format="png")
    stream.seek(len(b"header"))
    np.testing.assert_array_equal(matte.read(stream), image)  # from where it stands
    assert stream.getvalue()[:6] == b"header"
    # An open file's name gives the format; what it holds reads back by path.
    with open(tmp_path / "i.tif", "wb") as file:
        matte.write(file, image)
    np.testing.assert_array_equal(matte.read(tmp_path / "i.tif"), image)
    with open(tmp_path / "i.tif", "rb") as file:
        np.testing.assert_array_equal(matte.read(file), image)
    with pytest.raises(ValueError, match="pass format="):
        matte.write(io.BytesIO(), image)
    with open(tmp_path / "i.tif", encoding="latin-1") as text:
        with pytest.raises(TypeError, match='open it with "rb"'):
            matte.read(text)
    with open(tmp_path / "t.png", "w") as text:
        with pytest.raises(TypeError, match='open it with "wb"'):
            matte.write(text, image)
    # A failure on a file object names it.
    with open(tmp_path / "junk.bin", "wb") as junk:
        junk.write(b"junk")
    with open(tmp_path / "junk.bin", "rb") as junk:
        with pytest.raises(ValueError, match="junk.bin: not a recognised image file"):
            matte.read(junk)


def test_encode_refuses_what_the_format_cannot_hold():
    image = np.zeros((4, 4, 3), np.uint8)
    mask = np.zeros((4, 4), np.uint8)
    for call, error, words in [
        (lambda: matte.encode(image, "pgm"), ValueError, "PGM holds grey masks"),
        (lambda: matte.encode(mask, "ppm"), ValueError, "PPM holds RGB images"),
        (lambda: matte.encode(mask, "gif"), ValueError, "encode: format must be"),
        (lambda: matte.encode(mask, None), TypeError, "encode: format must be a str"),
        (lambda: matte.encode(mask), TypeError, "missing required argument 'format'"),
        (lambda: matte.encode(mask.astype(float), "png"), TypeError, "scale by 255 and round"),
    ]:
        with pytest.raises(error, match=words):
            call()
    with pytest.warns(matte.LossyWriteWarning, match="the array is a mask written lossily"):
        matte.encode(mask, "jpeg")


def test_the_dtype_advice_fits_the_values():
    floats = np.array([[0.0, 0.25], [0.5, 1.0]])
    cases = [
        (floats, "scale by 255 and round"),
        (floats.astype(np.float32), "astype(np.uint8) alone truncates"),
        (floats > 0.3, "a.astype(np.uint8) * 255"),
        ((floats * 65535).astype(np.uint16), "(a >> 8).astype(np.uint8)"),
        ((floats * 255).astype(np.int64), "a.astype(np.uint8)"),
    ]
    for array, words in cases:
        for call in (lambda: matte.invert(array), lambda: matte.write("never.png", array)):
            with pytest.raises(TypeError) as raised:
                call()
            assert words in str(raised.value)
    # The advice, followed, gives the values meant.
    np.testing.assert_array_equal(np.rint(np.clip(floats, 0, 1) * 255).astype(np.uint8),
                                  [[0, 64], [128, 255]])


def test_a_lock_error_says_another_call_holds_the_buffer():
    # Eight threads merging into one out= array: the calls that meet one being written are
    # refused, and the message says why and what to do.
    size = 512
    canvas = np.zeros((size, size, 3), np.uint8)
    mask = np.full((size, size), 128, np.uint8)
    sources = [np.full((size, size, 3), 20 * i, np.uint8) for i in range(8)]
    messages = []
    stop = threading.Event()

    def work(index):
        for _ in range(400):
            if stop.is_set():
                return
            try:
                matte.merge(sources[index], canvas, mask, out=canvas)
            except matte.LockError as error:
                messages.append(str(error))
                stop.set()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert messages, "no call was refused"
    assert "held by another call" in messages[0]
    assert "give each thread its own out= array" in messages[0]

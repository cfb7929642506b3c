"""matte.read and matte.write over the image-file library, and the README's example script."""
import os
import subprocess
import sys
import threading
import warnings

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


def test_special_files_are_written_into_never_replaced(tmp_path):
    import stat
    mask = np.arange(36, dtype=np.uint8).reshape(6, 6)
    matte.write(str(tmp_path / "expected.png"), mask)
    expected = (tmp_path / "expected.png").read_bytes()
    # A named pipe: its reader gets the file's bytes, and it stays a pipe.
    fifo = tmp_path / "f.png"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(open(fifo, "rb").read()))
    reader.start()
    matte.write(str(fifo), mask)
    reader.join(10)
    assert received == [expected]
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    # A device (root only): /dev/null's twin takes the bytes and stays a device.
    device = tmp_path / "mydev"
    try:
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("cannot make device files here")
    matte.write(str(device), mask, format="png")
    assert stat.S_ISCHR(os.lstat(device).st_mode)
    assert os.major(os.lstat(device).st_rdev) == 1 and os.minor(os.lstat(device).st_rdev) == 3
    assert not [p.name for p in tmp_path.iterdir() if ".tmp-" in p.name]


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


class _FsPath:
    """An os.PathLike that is not a pathlib.Path."""

    def __init__(self, path):
        self._path = path

    def __fspath__(self):
        return self._path


def test_paths_are_str_bytes_or_path_like(tmp_path, rng):
    mask = rng.integers(0, 256, (5, 7), dtype=np.uint8)
    for name, spell in [("path.png", lambda p: p), ("str.png", str),
                        ("bytes.png", lambda p: os.fsencode(str(p))),
                        ("fspath.png", lambda p: _FsPath(str(p)))]:
        path = spell(tmp_path / name)
        matte.write(path, mask)
        np.testing.assert_array_equal(matte.read(path), mask)
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "bytes.png", "fspath.png", "path.png", "str.png"]


# (file name, write's keywords, whether every value comes back)
FORMATS = [
    ("m.png", {}, True), ("m.jpg", {"quality": 95}, False), ("m.jpeg", {}, False),
    ("m.tif", {}, True), ("m.tiff", {}, True), ("m.webp", {}, True),
    ("m.webp", {"quality": 80}, False), ("m.pgm", {}, True), ("i.ppm", {}, True),
    ("i.pnm", {}, True), ("no-extension", {"format": "tiff"}, True),
    ("m.data", {"format": "png"}, True),
]


@pytest.mark.parametrize("name,keywords,exact", FORMATS)
def test_every_format_is_written_and_read(tmp_path, rng, name, keywords, exact):
    if name.startswith("i."):
        array = rng.integers(0, 256, (9, 11, 3), dtype=np.uint8)
    else:
        array = (np.arange(99, dtype=np.uint8).reshape(9, 11) * 2)
    path = tmp_path / name
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", matte.LossyWriteWarning)
        matte.write(path, array, **keywords)
    back = matte.read(path, channel="grey" if array.ndim == 2 else None)
    assert back.shape == array.shape and back.dtype == np.uint8
    if exact:
        np.testing.assert_array_equal(back, array)
    else:
        assert np.abs(back.astype(int) - array).max() < 40


# (file name, write's keywords, the format a warning names, or None for no warning)
LOSSY = [
    ("m.jpg", {}, "JPEG, quality 90"), ("m.jpg", {"quality": 60}, "JPEG, quality 60"),
    ("m.webp", {"quality": 50}, "lossy WebP, quality 50"), ("m.webp", {}, None),
    ("m.png", {}, None), ("m.tif", {}, None), ("i.jpg", {}, None),
]


@pytest.mark.parametrize("name,keywords,named", LOSSY)
def test_a_lossy_mask_write_warns_once_per_call(tmp_path, capfd, name, keywords, named):
    array = np.zeros((4, 6, 3) if name.startswith("i.") else (4, 6), np.uint8)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        matte.write(tmp_path / name, array, **keywords)
        matte.write(tmp_path / name, array, **keywords)
    lossy = [w for w in caught if issubclass(w.category, matte.LossyWriteWarning)]
    assert len(lossy) == (2 if named else 0)  # one for each call
    assert len(caught) == len(lossy)
    for warning in lossy:
        assert issubclass(warning.category, UserWarning)
        assert named in str(warning.message) and name in str(warning.message)
        assert warning.filename == __file__  # pointed at the caller's line
    assert capfd.readouterr().err == ""


def test_a_lossy_write_warned_as_an_error_writes_nothing(tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("error", matte.LossyWriteWarning)
        with pytest.raises(matte.LossyWriteWarning):
            matte.write(tmp_path / "m.jpg", np.zeros((4, 4), np.uint8))
    assert list(tmp_path.iterdir()) == []


def test_refusals_speak_of_keywords(tmp_path):
    colour = tmp_path / "c.png"
    matte.write(colour, np.zeros((30, 30, 3), np.uint8))
    cases = [
        (lambda: matte.write(tmp_path / "x.gif", np.zeros((2, 2), np.uint8)), ValueError,
         "pass format="),
        (lambda: matte.read(colour, max_pixels=899), ValueError, "max_pixels= raises"),
        (lambda: matte.write(tmp_path / "x.png", np.zeros((30, 30), np.uint8), max_pixels=899),
         ValueError, "pass max_pixels="),
        (lambda: matte.read(colour, kind="mask"), ValueError, "channel="),
        (lambda: matte.read(os.path.join(SAMPLES, "horse.png")), ValueError, "drop_alpha=True"),
    ]
    for call, error, words in cases:
        with pytest.raises(error) as raised:
            call()
        assert words in str(raised.value)
        assert "--" not in str(raised.value)
    assert matte.read(colour, max_pixels=900).shape == (30, 30, 3)


def _bad_argument_cases(tmp_path):
    path = str(tmp_path / "m.png")
    matte.write(path, np.zeros((3, 3), np.uint8))
    mask = np.full((3, 3), 7, np.uint8)
    return [
        (lambda: matte.read(42), TypeError, "read: path"),
        (lambda: matte.read(None), TypeError, "read: path"),
        (lambda: matte.read(""), ValueError, "read: path"),
        (lambda: matte.read("a\0b"), ValueError, "read: path"),
        (lambda: matte.read(path, kind=3), TypeError, "read: kind"),
        (lambda: matte.read(path, kind="picture"), ValueError, "read: kind"),
        (lambda: matte.read(path, channel=1), TypeError, "read: channel"),
        (lambda: matte.read(path, channel="red"), ValueError, "read: channel"),
        (lambda: matte.read(path, invert=1), TypeError, "read: invert"),
        (lambda: matte.read(path, drop_alpha="yes"), TypeError, "read: drop_alpha"),
        (lambda: matte.read(path, max_pixels=2.5), TypeError, "read: max_pixels"),
        (lambda: matte.read(path, max_pixels=True), TypeError, "read: max_pixels"),
        (lambda: matte.read(path, max_pixels=0), ValueError, "read: max_pixels must be 1 to"),
        # Beyond the argument's C type (an int; a 64-bit count): OverflowError, as everywhere.
        (lambda: matte.read(path, max_pixels=2**70), OverflowError, "read: max_pixels"),
        (lambda: matte.read(path, page=2**31), OverflowError, "read: page must be 1 to"),
        (lambda: matte.read(path, page=-2**31 - 1), OverflowError, "read: page"),
        (lambda: matte.read(path, page=0), ValueError, "read: page must be 1 to"),
        (lambda: matte.read(path, 1), TypeError, "read() takes 1 positional argument"),
        (lambda: matte.read(path, raduis=3), TypeError,
         "read() got an unexpected keyword argument 'raduis'"),
        (lambda: matte.read(), TypeError, "read() missing required argument 'path'"),
        (lambda: matte.write(42, mask), TypeError, "write: path"),
        (lambda: matte.write(path, mask.tolist()), TypeError, "write: array"),
        (lambda: matte.write(path, mask.astype(np.float32)), TypeError, "write: array"),
        (lambda: matte.write(path, np.zeros((3, 3, 4), np.uint8)), ValueError, "write: array"),
        (lambda: matte.write(path, np.zeros((0, 3), np.uint8)), ValueError, "write: array"),
        (lambda: matte.write(path, np.zeros(9, np.uint8)), ValueError, "write: array"),
        (lambda: matte.write(path, mask, quality=0), ValueError, "write: quality must be 1 to 100"),
        (lambda: matte.write(path, mask, quality=101), ValueError, "write: quality"),
        (lambda: matte.write(path, mask, quality=50.0), TypeError, "write: quality"),
        (lambda: matte.write(path, mask, quality=2**31), OverflowError, "write: quality"),
        (lambda: matte.write(path, mask, quality=50), ValueError,
         str(path) + ": is written as PNG, which has no quality; quality= applies to JPEG and "
         "WebP only"),
        (lambda: matte.write(tmp_path / "w.webp", np.zeros((1, 16400), np.uint8)), ValueError,
         "cannot write " + str(tmp_path / "w.webp") + ": WebP holds at most 16383 pixels"),
        (lambda: matte.write(path, mask, format="gif"), ValueError, "write: format"),
        (lambda: matte.write(path, mask, format=1), TypeError, "write: format"),
        (lambda: matte.write(path, mask, max_pixels=-1), ValueError, "write: max_pixels"),
        (lambda: matte.write(path, mask, "png"), TypeError, "write() takes 2 positional arguments"),
        (lambda: matte.write(path, array=mask, path=path), TypeError,
         "write() got multiple values for argument 'path'"),
        (lambda: matte.write(path), TypeError, "write() missing required argument 'array'"),
    ]


def test_bad_arguments_raise_naming_the_argument(tmp_path):
    for call, error, words in _bad_argument_cases(tmp_path):
        with pytest.raises(error) as raised:
            call()
        message = str(raised.value)
        assert message.startswith(words), message
        assert "incompatible function arguments" not in message
        assert "array(" not in message and "[[7" not in message, message
    # Nothing was written over the file by a refused call.
    np.testing.assert_array_equal(matte.read(tmp_path / "m.png"), np.zeros((3, 3), np.uint8))


def test_write_takes_any_memory_order(tmp_path, rng):
    image = rng.integers(0, 256, (6, 8, 3), dtype=np.uint8)
    for name, array in [("t.png", image[:, :, 0].T), ("s.png", image[::2, ::3]),
                        ("f.ppm", np.asfortranarray(image))]:
        matte.write(tmp_path / name, array)
        np.testing.assert_array_equal(matte.read(tmp_path / name), array)


THREADS = 8


def test_reads_and_writes_from_eight_threads_equal_the_serial_run(tmp_path, rng):
    """Every format from eight threads at once: each file and each array read back equal to the
    serial run's, and each lossy mask write warned, to the thread that made it."""
    mask = rng.integers(0, 256, (37, 61), dtype=np.uint8)
    image = rng.integers(0, 256, (37, 61, 3), dtype=np.uint8)
    jobs = [(name, image if name.startswith("i.") else mask, keywords)
            for name, keywords in [("m.png", {}), ("i.png", {}), ("m.jpg", {"quality": 85}),
                                   ("i.jpg", {}), ("m.tif", {}), ("i.tif", {}), ("m.webp", {}),
                                   ("m.webp", {"quality": 60}), ("i.webp", {"quality": 60}),
                                   ("m.pgm", {}), ("i.ppm", {})]]
    lossy_jobs = sum(1 for name, array, keywords in jobs
                     if array.ndim == 2 and (name.endswith(".jpg") or "quality" in keywords))

    def run_jobs(folder):
        folder.mkdir()
        results = []
        for k, (name, array, keywords) in enumerate(jobs):
            path = folder / f"{k}-{name}"
            matte.write(path, array, **keywords)
            results.append((path.read_bytes(), matte.read(path)))
        return results

    # The serial run, its warnings recorded.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        serial = run_jobs(tmp_path / "serial")
    assert [w.category for w in caught] == [matte.LossyWriteWarning] * lossy_jobs

    # The threads' runs: catch_warnings is not thread-safe, so it is entered by this thread alone,
    # around all of them, and the warnings are counted by the thread that gave them.
    counts = {}
    counts_lock = threading.Lock()
    results = [None] * THREADS
    failures = []
    start = threading.Barrier(THREADS)

    def count(message, category, filename, lineno, file=None, line=None):
        with counts_lock:
            key = (threading.get_ident(), category)
            counts[key] = counts.get(key, 0) + 1

    def work(t):
        try:
            start.wait()
            results[t] = (threading.get_ident(), run_jobs(tmp_path / f"thread-{t}"))
        except BaseException as error:  # reported below, not lost in the thread
            failures.append(error)

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = count
        threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert failures == []
    for ident, got in results:
        assert counts.pop((ident, matte.LossyWriteWarning)) == lossy_jobs
        for (file, array), (serial_file, serial_array) in zip(got, serial):
            assert file == serial_file
            np.testing.assert_array_equal(array, serial_array)
    assert counts == {}  # no other warning, and none from another thread

"""matte.map_files: a batch of files on worker threads, as the tool's --out-dir and -j."""
import os
import shutil
import threading

import numpy as np
import pytest

import matte
from conftest import SAMPLES


@pytest.fixture
def photos(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    paths = []
    for i in range(10):
        for sample in ("chelsea", "coffee"):
            path = folder / f"{sample}{i}.png"
            shutil.copy(os.path.join(SAMPLES, f"{sample}.png"), path)
            paths.append(str(path))
    return paths


def test_each_output_is_the_functions_result_and_a_failure_is_listed(tmp_path, photos):
    damaged = tmp_path / "in" / "damaged.png"
    damaged.write_bytes(b"\x89PNGx")
    inputs = photos[:7] + [str(damaged)] + photos[7:]
    calls = []
    main = threading.get_ident()

    def progress(done, total, failure):
        calls.append((done, total, failure, threading.get_ident()))

    for jobs in (1, 4):
        out = tmp_path / f"out{jobs}"
        calls.clear()
        failures = matte.map_files(matte.blur, inputs, out_dir=out, read={"channel": "grey"},
                                   jobs=jobs, progress=progress, radius=5, crop=True)
        assert [(f.index, f.inputs) for f in failures] == [(7, str(damaged))]
        assert failures[0].outputs == str(out / "damaged.png")
        assert failures[0].error.startswith("ValueError: ") and str(damaged) in failures[0].error
        assert [c[:2] for c in calls] == [(n, 21) for n in range(1, 22)]
        assert [c[2] for c in calls if c[2] is not None] == failures
        assert {c[3] for c in calls} == {main}  # the callback runs in the calling thread
        assert sorted(os.listdir(out)) == sorted(os.path.basename(p) for p in photos)
    for photo in (photos[0], photos[-1]):
        want = matte.blur(matte.read(photo, channel="grey"), 5, crop=True)
        for jobs in (1, 4):
            got = matte.read(tmp_path / f"out{jobs}" / os.path.basename(photo))
            np.testing.assert_array_equal(got, want)


def test_outputs_given_pairs_and_names(tmp_path, photos):
    # A function of three arrays returning a pair, its outputs named one by one; by name.
    h, w = 300, 400
    stamp = np.zeros((h, w), np.uint8)
    stamp[50:150, 60:200] = 255
    matte.write(tmp_path / "stamp.png", stamp)
    cover = np.zeros((h, w), np.uint8)
    matte.write(tmp_path / "cover.png", cover)
    cat = np.ascontiguousarray(matte.read(photos[0])[:h, :w])
    matte.write(tmp_path / "cat.png", cat)
    inputs = [(tmp_path / "stamp.png", tmp_path / "cat.png", tmp_path / "cover.png",
               tmp_path / "cat.png")]
    outputs = [(tmp_path / "merged.png", tmp_path / "covered.png")]
    assert matte.map_files("merge_at", inputs, outputs, dx=5, dy=7, threshold=255) == []
    merged, covered = matte.merge_at(stamp, cat, cover.copy(), cat.copy(), dx=5, dy=7,
                                     threshold=255)
    np.testing.assert_array_equal(matte.read(tmp_path / "merged.png"), merged)
    np.testing.assert_array_equal(matte.read(tmp_path / "covered.png"), covered)
    # format= names the outputs' extension; write= goes to matte.write.
    assert matte.map_files("invert", photos[:2], out_dir=tmp_path / "pgm", format="pgm",
                           read={"channel": "grey"}) == []
    assert sorted(os.listdir(tmp_path / "pgm")) == ["chelsea0.pgm", "coffee0.pgm"]
    with pytest.warns(matte.LossyWriteWarning):
        assert matte.map_files("invert", photos[:1], out_dir=tmp_path / "jpg", format=".jpg",
                               read={"channel": "grey"}, write={"quality": 95}) == []
    assert (tmp_path / "jpg" / "chelsea0.jpg").read_bytes()[:3] == b"\xff\xd8\xff"


def test_refusals(tmp_path, photos):
    for call, error, words in [
        (lambda: matte.map_files("blurr", photos, out_dir=tmp_path), ValueError, "no function"),
        (lambda: matte.map_files("blur", photos), TypeError, r"outputs \(one per input\) or out_dir"),
        (lambda: matte.map_files("blur", photos, photos, out_dir=tmp_path), TypeError, "not both"),
        (lambda: matte.map_files("blur", photos, photos[:1]), ValueError, "20 inputs and 1"),
        (lambda: matte.map_files("blur", photos, out_dir=tmp_path, raduis=3), TypeError,
         "raduis"),
        (lambda: matte.map_files("blur", photos, out_dir=tmp_path, jobs=0), ValueError, "jobs"),
        (lambda: matte.map_files("blur", photos, out_dir=tmp_path, progress=3), TypeError,
         "progress"),
        (lambda: matte.map_files("blur", [photos[0], photos[0]], out_dir=tmp_path / "x"),
         ValueError, "would both be written"),
    ]:
        with pytest.raises(error, match=words):
            call()


def test_the_dask_batch_takes_a_progress_callback(tmp_path, photos):
    md = pytest.importorskip("matte.dask")
    damaged = tmp_path / "in" / "damaged.png"
    damaged.write_bytes(b"\x89PNGx")
    inputs = photos[:4] + [str(damaged)]
    outputs = [str(tmp_path / f"{i}.png") for i in range(len(inputs))]
    calls = []
    main = threading.get_ident()
    failures = md.map_files("invert", inputs, outputs, read={"channel": "grey"},
                            progress=lambda *call: calls.append(call + (threading.get_ident(),)))
    assert [f.index for f in failures] == [4]
    assert [c[:2] for c in calls] == [(n, 5) for n in range(1, 6)]
    assert [c[2] for c in calls if c[2] is not None] == failures
    assert {c[3] for c in calls} == {main}
    np.testing.assert_array_equal(matte.read(outputs[0]),
                                  matte.invert(matte.read(photos[0], channel="grey")))

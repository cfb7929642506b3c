"""The export catalogue as each reader sees it: docs/exports.md's table is the one the catalogue
writes, its JSON says what the module's rows say, and every formula of the exact rules computes
what the test suite's reference models compute, over every pair of bytes."""
import json
import os
import re
import sys

import numpy as np
import pytest

import matte
import models

HERE = os.path.dirname(__file__)
ROOT = os.path.join(HERE, "..", "..")
JSON = os.environ.get("MATTE_CATALOGUE_JSON",
                      os.path.join(os.path.dirname(matte.__file__), "..", "..", "catalogue",
                                   "exports.json"))

sys.path.insert(0, os.path.join(ROOT, "catalogue"))
import exports_table  # noqa: E402


@pytest.fixture(scope="module")
def catalogue():
    if not os.path.exists(JSON):
        pytest.skip("no catalogue JSON in this build")
    return json.load(open(JSON))


def test_the_json_says_what_the_module_says(catalogue):
    assert [row["short_name"] for row in catalogue["exports"]] == list(matte.CATALOGUE)
    for row in catalogue["exports"]:
        module = matte.CATALOGUE[row["short_name"]]
        for key in ("name", "function", "lock_detail", "memory_detail", "buffer_detail",
                    "reach", "summary", "rule"):
            assert row[key] == module[key], (row["name"], key)
        assert row["arguments"] == module["arguments"], row["name"]
    assert {m["name"]: m["code"] for m in catalogue["blur_modes"]} == matte.BLUR_MODES
    assert catalogue["max_blur_radius"] == matte.MAX_BLUR_RADIUS


@pytest.mark.parametrize("page_name", ["exports.md", "tool.md", "python.md"])
def test_the_docs_tables_are_the_catalogues(catalogue, page_name):
    page = open(os.path.join(ROOT, "docs", page_name)).read()
    assert exports_table.replaced(page, catalogue) == page, (
        f"docs/{page_name}'s table is stale: run python3 catalogue/exports_table.py "
        f"{JSON} docs/{page_name}")


# Every byte pair once: d along the rows, s down the columns.
D, S = np.meshgrid(np.arange(256, dtype=np.int64), np.arange(256, dtype=np.int64))
NAMESPACE = {"min": np.minimum, "max": np.maximum, "abs": np.abs, "where": np.where}


def formulas(text):
    """The formulas of a rule, in order: [("d", "min(d + s, 255)"), ...]."""
    return [tuple(part.strip() for part in f.split("=", 1))
            for f in re.findall(r"`([^`]+)`", text) if re.match(r"^\s*[a-z]\s*=[^=]", f)]


def evaluate(expression, **names):
    return np.asarray(eval(expression, dict(NAMESPACE), names)).astype(np.int64)


def u8(values):
    return np.asarray(values, dtype=np.uint8)


def test_every_operators_formula_is_the_model():
    for name, code, rule, _constant in matte._matte._operators:
        [(target, expression)] = formulas(rule)
        assert target == "d"
        np.testing.assert_array_equal(evaluate(expression, d=D, s=S),
                                      models.op(u8(S), u8(D), code), err_msg=name)


# export: [(the flag's value or None, the model of the pairs (d, s) for that formula)]
POINT_MODELS = {
    "invert": [(None, lambda: models.invert(u8(D)))],
    "add": [(False, lambda: models.add(u8(S), u8(D), 0, 0, False)),
            (True, lambda: models.add(u8(S), u8(D), 0, 0, True))],
    "subtract": [(False, lambda: models.subtract(u8(S), u8(D), 0, 0, False)),
                 (True, lambda: models.subtract(u8(S), u8(D), 0, 0, True))],
    "difference": [(None, lambda: models.difference(u8(S), u8(D), 0, 0))],
    "intersect": [(False, lambda: models.intersect(u8(S), u8(D), 0, 0, False)),
                  (True, lambda: models.intersect(u8(S), u8(D), 0, 0, True))],
    "erode": [(False, lambda: models.erode(u8(S), u8(D), 0, 0, False)),
              (True, lambda: models.erode(u8(S), u8(D), 0, 0, True))],
    "dilate": [(False, lambda: models.dilate(u8(S), u8(D), 0, 0, False)),
               (True, lambda: models.dilate(u8(S), u8(D), 0, 0, True))],
}


@pytest.mark.parametrize("name", sorted(POINT_MODELS))
def test_each_two_byte_formula_is_the_model(name):
    found = formulas(matte.CATALOGUE[name]["rule"])
    assert len(found) == len(POINT_MODELS[name])
    for (target, expression), (_flag, model) in zip(found, POINT_MODELS[name]):
        assert target == "d"
        np.testing.assert_array_equal(evaluate(expression, d=D, s=S), model(), err_msg=name)


def test_the_formulas_with_a_value_are_the_models():
    [(_, threshold)] = formulas(matte.CATALOGUE["threshold"]["rule"])
    for t in (-5, 0, 1, 128, 255, 256):
        np.testing.assert_array_equal(evaluate(threshold, d=D, threshold=t),
                                      models.threshold(u8(D), t))
    [(_, fill)] = formulas(matte.CATALOGUE["fill"]["rule"])
    for level in (0, 1, 200, 255, 256 + 7, -1):
        np.testing.assert_array_equal(evaluate(fill, d=D, s=S, level=level),
                                      models.fill(u8(S), u8(D), level))
    [(_, mapped)] = formulas(matte.CATALOGUE["map"]["rule"])
    table = np.random.default_rng(1).integers(0, 256, 256)
    np.testing.assert_array_equal(evaluate(mapped, d=D, table=table), models.map(u8(D), table))


def test_the_merge_formulas_are_the_models():
    m = np.random.default_rng(2).integers(0, 256, D.shape)
    [(_, merge)] = formulas(matte.CATALOGUE["merge"]["rule"])
    np.testing.assert_array_equal(evaluate(merge, d=D, s=S, m=m),
                                  models.merge(u8(S), u8(D), u8(m)))
    a = np.random.default_rng(3).integers(0, 256, D.shape)
    a[::3] = 0
    [(_, merge2)] = formulas(matte.CATALOGUE["merge2"]["rule"])
    np.testing.assert_array_equal(evaluate(merge2, d=D, s=S, m=m, a=a),
                                  models.merge2(u8(S), u8(D), u8(m), u8(a)))
    (_, image), (_, coverage), (_, saturated) = formulas(matte.CATALOGUE["merge_at"]["rule"])
    for threshold in (0, 100, 255):
        for saturate, formula in ((False, coverage), (True, saturated)):
            want_image, want_coverage = models.merge_at(u8(m), u8(S), u8(a), u8(D), 0, 0,
                                                        threshold, saturate)
            covered = m != 0
            got_image = np.where(covered, evaluate(image, d=D, s=S, c=m, a=a,
                                                   threshold=threshold), D)
            got_coverage = np.where(covered, evaluate(formula, a=a, c=m), a)
            np.testing.assert_array_equal(got_image, want_image)
            np.testing.assert_array_equal(got_coverage, want_coverage)


def test_a_function_the_extension_lacks_is_an_import_error(tmp_path):
    """The package over an extension without one of the catalogue's functions: ImportError at
    import, naming it, not an interpreter that aborts."""
    import subprocess
    package = tmp_path / "matte"
    package.mkdir()
    package.joinpath("__init__.py").write_text(open(matte.__file__).read())
    # The real extension, linked into a package of another name, and a _matte that passes on all
    # of it but op.
    real = tmp_path / "real"
    real.mkdir()
    real.joinpath("__init__.py").write_text("")
    real.joinpath(os.path.basename(matte._matte.__file__)).symlink_to(matte._matte.__file__)
    package.joinpath("_matte.py").write_text(
        "from real import _matte as real\n"
        "globals().update({k: v for k, v in vars(real).items() if k not in ('op', '__name__')})\n")
    run = subprocess.run([sys.executable, "-c", "import matte"], cwd=tmp_path,
                         capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=""))
    assert run.returncode == 1, run.stderr
    assert "ImportError: matte: the extension has no function for the exports op" in run.stderr

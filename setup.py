"""Builds the matte module with the project's own CMake (the extension, libmatte and the in-memory
services), and installs them into the package folder with the libraries beside the module."""
import os
import pathlib
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).parent.resolve()


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(matte VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        package = pathlib.Path(self.get_ext_fullpath(ext.name)).parent.resolve()
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DMATTE_BUILD_TESTS=OFF", "-DMATTE_BUILD_BENCH=OFF", "-DMATTE_PYTHON_BUNDLE=ON",
            "-DMATTE_PYTHON_SITE=.", f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(8, os.cpu_count() or 1)))
        subprocess.run(["cmake", "--build", str(build), "--target", "matte_python_package",
                        "-j", jobs], check=True)
        subprocess.run(["cmake", "--install", str(build), "--component", "python", "--prefix",
                        str(package.parent)], check=True)


setup(
    version=version(),
    url="https://c-seed-5e08617e.example/matte",  # pip show's Home-page (pyproject's urls: Project-URL)
    packages=["matte", "matte.dask"],
    package_dir={"": "python"},
    package_data={"matte": ["py.typed"]},  # the stubs are written and installed by CMake
    ext_modules=[Extension("matte._matte", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
    zip_safe=False,
)

"""Builds the Python package harmex for the interpreter that runs pip: CMake configures the
project for that interpreter and builds the compiled core; the package's modules, the core,
the generated install paths and the networks then go into the wheel."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# setuptools' scratch and metadata, with the CMake build of the core: under build/ beside the
# project's CMake build (or HARMEX_PIP_BUILD_DIR), not in the sources.
SCRATCH = Path(os.environ.get("HARMEX_PIP_BUILD_DIR", ROOT / "build" / "pip")).resolve()


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                        "-DHARMEX_BUILD_TESTS=OFF", f"-DHARMEX_PYTHON={sys.executable}"],
                       check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "harmex_core", "-j", jobs],
                       check=True)
        built = build_dir / "python" / "harmex"
        if not (built / "_install.py").exists():
            sys.exit(f"harmex: CMake did not build the Python package for {sys.executable}; "
                     "see its messages above (numpy, pybind11 and the development files needed)")
        core = Path(self.get_ext_fullpath(ext.name))
        core.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(next(built.glob("_core*.so")), core)
        shutil.copy2(built / "_install.py", core.parent / "_install.py")
        shutil.copytree(built / "net", core.parent / "net", dirs_exist_ok=True)


SCRATCH.mkdir(parents=True, exist_ok=True)
setup(
    packages=["harmex"],
    package_dir={"": "python"},
    ext_modules=[Extension("harmex._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(SCRATCH)}, "egg_info": {"egg_base": str(SCRATCH)}},
)

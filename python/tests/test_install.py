"""An installed package (cmake --install under any prefix, or pip install) imports in a fresh
interpreter, away from the sources, and finds the networks installed with it."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import harmex
from conftest import RATE, harmonic_complex

# Runs in the fresh interpreter: analyses the saved signal, saves the lags.
SCRIPT = """
import sys, numpy as np, harmex
print(harmex.__file__, harmex.__version__)
x = np.load(sys.argv[1])
np.save(sys.argv[2], harmex.analyze(x, 16000).lags)
"""


def analyse_in_fresh_interpreter(package_parent, work):
    x = harmonic_complex(0.4, 190.0)
    np.save(work / "x.npy", x)
    env = {k: v for k, v in os.environ.items() if k not in ("HARMEX_NET_DIR", "PYTHONPATH")}
    env["PYTHONPATH"] = str(package_parent)
    run = subprocess.run([sys.executable, "-c", SCRIPT, "x.npy", "lags.npy"], cwd=work, env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    location, version = run.stdout.splitlines()[0].split()
    assert Path(location).is_relative_to(package_parent)
    assert version == harmex.__version__
    np.testing.assert_array_equal(np.load(work / "lags.npy"), harmex.analyze(x, RATE).lags)


def test_cmake_install_under_a_prefix_gives_a_package_that_finds_the_installed_networks(
        tmp_path):
    prefix, work = tmp_path / "prefix", tmp_path / "work"
    work.mkdir()
    subprocess.run(["cmake", "--install", os.environ["HARMEX_BUILD_DIR"], "--prefix", str(prefix)],
                   check=True, capture_output=True)
    site = prefix / os.environ["HARMEX_PYTHON_INSTALL_DIR"]
    # No copy of the networks in the package: they come from <prefix>/share/harmex/net.
    assert not (site / "harmex" / "net").exists()
    assert (prefix / "share" / "harmex" / "net" / "su.dat").exists()
    analyse_in_fresh_interpreter(site, work)


def test_pip_install_without_build_isolation_gives_a_package_with_its_networks(tmp_path):
    site, work = tmp_path / "site", tmp_path / "work"
    work.mkdir()
    env = dict(os.environ, HARMEX_PIP_BUILD_DIR=str(tmp_path / "pip-build"))
    run = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation",
                          "--no-deps", "--no-index", "--target", str(site),
                          os.environ["HARMEX_SOURCE_DIR"]], env=env, capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert (site / "harmex" / "net" / "su.dat").exists()
    analyse_in_fresh_interpreter(site, work)

"""Shared fixtures: the built programs (the package's results must equal theirs), signals of
known pitch and one analysis of each, made once per test file."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import harmex

RATE = harmex.SAMPLE_RATE


def harmonic_complex(seconds, f0, amplitude=0.09, rate=RATE):
    """Harmonics below 7000 Hz falling 6 dB per octave, as in voiced speech; amplitude is the
    fundamental's (full scale 1)."""
    t = np.arange(int(seconds * rate)) / rate
    x = np.zeros_like(t)
    for h in range(1, int(7000 / f0) + 1):
        x += amplitude / h * np.cos(2 * np.pi * h * f0 * t)
    return x


def with_noise(x, level=0.0015, seed=2):
    return x + np.random.default_rng(seed).normal(0.0, level, len(x))


class Programs:
    """harmex and harmex-export as built, run in a directory of their own."""

    def __init__(self):
        self.harmex = os.environ["HARMEX_BIN"]
        self.export = os.environ["HARMEX_EXPORT_BIN"]

    def run(self, args, cwd):
        return subprocess.run(args, cwd=cwd, capture_output=True, text=True)

    def analyse(self, input_path, cwd, channels=128):
        run = self.run([self.harmex, str(channels), str(input_path), "run"], cwd)
        assert run.returncode == 0, run.stderr
        return Path(cwd) / "run"

    def export_file(self, command, base, output, *options):
        run = self.run([self.export, command, *options, "-o", str(output), str(base)],
                       Path(base).parent)
        assert run.returncode == 0, run.stderr
        return Path(output)


@pytest.fixture(scope="session")
def programs():
    return Programs()


@pytest.fixture(scope="module")
def source_dir():
    return Path(os.environ["HARMEX_SOURCE_DIR"])


@pytest.fixture(scope="module")
def voiced_150():
    """One second of a 150-Hz harmonic complex in light noise, and its analysis."""
    x = with_noise(harmonic_complex(1.0, 150.0)).astype(np.float32)
    return x, harmex.analyze(x, RATE)

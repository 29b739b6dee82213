"""The result as it crosses from the compiled core: per contour its own frames, masks rounded
as the mask file rounds them (bit for bit what strtof reads back from its text), dense views
built from the ranges."""

import ctypes
import os
import subprocess

import numpy as np
import pytest

import harmex
from conftest import RATE

_libc = ctypes.CDLL(None)
_libc.strtof.restype = ctypes.c_float
_libc.strtof.argtypes = [ctypes.c_char_p, ctypes.c_void_p]


def strtof(token):
    return _libc.strtof(token.encode(), None)


@pytest.fixture(scope="module")
def analysed(tmp_path_factory, programs, source_dir):
    """The bundled example (speech in noise), analysed by the package and by harmex writing the
    ranged form."""
    work = tmp_path_factory.mktemp("ranges")
    path = source_dir / "examples" / "mixture.txt"
    x = np.loadtxt(path, dtype=np.float32)
    env = dict(os.environ, HARMEX_PITCH_FILE="ranges")
    run = subprocess.run([programs.harmex, "128", str(path), "run"], cwd=work, env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return work / "run", harmex.analyze(x, RATE, scale=harmex.FULL_SCALE)


def test_ranges_are_the_ranged_pitch_file_and_masks_the_mask_file_bit_for_bit(analysed):
    base, r = analysed
    lines = base.with_suffix(".128.pitch.dat").read_text().splitlines()
    assert lines[0].split() == ["ranges", str(len(r.ranges)), str(len(r.times))]
    assert len(r.ranges) >= 2
    mask_lines = base.with_suffix(".128.mask.dat").read_text().splitlines()
    voiced = 0
    for line, k in zip(lines[1:], r.ranges):
        values = [int(v) for v in line.split()]
        assert [k.first, k.first + len(k.lags) - 1] == values[:2]
        np.testing.assert_array_equal(k.lags, values[2:])
        assert k.masks.shape == (len(k.lags), 128) and k.masks.dtype == np.float32
        for row in k.masks[k.lags > 0]:
            expected = np.array([strtof(t) for t in mask_lines[voiced].split()], np.float32)
            np.testing.assert_array_equal(row.view(np.uint32), expected.view(np.uint32))
            voiced += 1
        assert not k.masks[k.lags == 0].any()
    assert voiced == len(mask_lines)


def test_dense_views_are_built_from_the_ranges(analysed):
    _, r = analysed
    frames, contours = len(r.times), len(r.ranges)
    assert r.lags.shape == r.contours.shape == (frames, contours)
    masks = r.masks
    assert masks.shape == (contours, frames, 128)
    for i, k in enumerate(r.ranges):
        end = k.first + len(k.lags)
        np.testing.assert_array_equal(r.lags[k.first:end, i], k.lags)
        assert not r.lags[:k.first, i].any() and not r.lags[end:, i].any()
        np.testing.assert_array_equal(masks[i, k.first:end], k.masks)
        assert not masks[i, :k.first].any() and not masks[i, end:].any()

"""The package and the programs give the same results: harmex + harmex-export on a file and
harmex.load + analyze on the same file (or on its samples in memory) write identical tables."""

import wave

import numpy as np
import pytest

import harmex
from harmex import _core
from conftest import harmonic_complex, with_noise

WAV_RATE = 22050


def write_stereo_wav(path, left, right, rate):
    frames = np.stack([left, right], axis=1).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames.tobytes())


def read_mask_file(path, channels):
    rows = [line.split() for line in path.read_text().splitlines()]
    assert all(len(r) == channels for r in rows)
    return np.array(rows, dtype=np.float32).reshape(-1, channels)


@pytest.fixture(scope="module")
def example(tmp_path_factory, source_dir, programs):
    """The bundled example, analysed by the programs and by the package."""
    work = tmp_path_factory.mktemp("example")
    path = source_dir / "examples" / "mixture.txt"
    base = programs.analyse(path, work)
    signal, rate = harmex.load(path)
    return work, base, harmex.analyze(signal, rate)


@pytest.fixture(scope="module")
def stereo_wav(tmp_path_factory, programs):
    """A stereo WAV at 22050 Hz (mixed down and resampled on reading), analysed by the
    programs, and its mono mix as a script holds it, on the 16-bit integer scale."""
    work = tmp_path_factory.mktemp("wav")
    left = with_noise(harmonic_complex(0.8, 140.0, rate=WAV_RATE), 0.009, 5)
    right = with_noise(harmonic_complex(0.8, 260.0, 0.06, rate=WAV_RATE), 0.009, 6)
    left, right = (np.clip(np.rint(c * harmex.FULL_SCALE), -32768, 32767) for c in (left, right))
    left, right = left.astype(np.int16), right.astype(np.int16)
    path = work / "in.wav"
    write_stereo_wav(path, left, right, WAV_RATE)
    base = programs.analyse(path, work)
    mono = (left.astype(np.float64) + right) / 2
    return path, base, mono


def export_command(table, input_path):
    """harmex-export's command and options for one of the package's tables. The package's
    tracks read the analysed signal as harmex-export track does with --input (the tracks with
    and without it differ on these signals)."""
    if table == "contours":
        return "contours", []
    return "track", ["-i", str(input_path)] + (["--table", "f0"] if table == "f0" else [])


@pytest.mark.parametrize("table", ["contours", "track", "f0"])
def test_tables_of_the_example_equal_harmex_export_byte_for_byte(example, programs, table,
                                                                  source_dir):
    work, base, result = example
    command, options = export_command(table, source_dir / "examples" / "mixture.txt")
    cli = programs.export_file(command, base, work / f"cli.{table}.csv", *options)
    result.to_csv(work / f"py.{table}.csv", table)
    assert (work / f"py.{table}.csv").read_bytes() == cli.read_bytes()


def test_lags_and_masks_of_the_example_equal_the_result_files(example):
    _, base, r = example
    lines = base.with_suffix(".128.pitch.dat").read_text().splitlines()
    assert lines[0].split() == [str(r.lags.shape[1]), str(r.lags.shape[0])]
    np.testing.assert_array_equal(np.array([l.split() for l in lines[1:]], dtype=int), r.lags.T)
    masks = read_mask_file(base.with_suffix(".128.mask.dat"), 128)
    voiced = r.lags.T > 0
    np.testing.assert_array_equal(masks, r.masks[voiced])


def test_a_stereo_wav_read_by_load_or_given_in_memory_gives_the_programs_tables(
        stereo_wav, programs, tmp_path):
    path, base, mono = stereo_wav
    loaded, rate = harmex.load(path)
    np.testing.assert_array_equal(loaded * harmex.FULL_SCALE,
                                  _core.resample(mono.astype(np.float32), WAV_RATE, rate))
    for name, result in [("loaded", harmex.analyze(loaded, rate)),
                         ("memory", harmex.analyze(mono, WAV_RATE, scale=harmex.FULL_SCALE))]:
        for table in ("contours", "track", "f0"):
            command, options = export_command(table, path)
            cli = programs.export_file(command, base, tmp_path / f"cli.{table}.csv", *options)
            result.to_csv(tmp_path / f"{name}.{table}.csv", table)
            assert (tmp_path / f"{name}.{table}.csv").read_bytes() == cli.read_bytes(), name


@pytest.mark.parametrize("contour", [None, 0])
def test_resynthesis_equals_harmex_export_resynth_within_the_wav_quantisation(
        stereo_wav, programs, tmp_path, contour):
    path, base, mono = stereo_wav
    result = harmex.analyze(mono, WAV_RATE, scale=harmex.FULL_SCALE)
    options = ["-i", str(path)] + ([] if contour is None else ["--contour", str(contour)])
    wav = programs.export_file("resynth", base, tmp_path / "cli.wav", *options)
    cli, rate = harmex.load(wav, scale=harmex.FULL_SCALE)
    ours = harmex.resynthesize(result, mono, contour, scale=harmex.FULL_SCALE)
    assert ours.shape == cli.shape and rate == result.sample_rate
    # The WAV holds 16-bit samples scaled by 32767 / 32768: at most 1.5 apart.
    assert np.max(np.abs(ours - cli)) <= 1.5
    assert np.sqrt(np.mean(cli.astype(float) ** 2)) > 100.0

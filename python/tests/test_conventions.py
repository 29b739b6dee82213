"""The package's conventions: samples on the scale of Python's audio loaders, a library that
prints nothing unless asked, warnings through the warnings module, and help that gives units."""

import pydoc
import warnings
import wave

import numpy as np
import pytest

import harmex
from conftest import RATE, harmonic_complex, with_noise


@pytest.fixture(scope="module")
def pcm16():
    """Half a second of a 170-Hz voice as 16-bit PCM."""
    x = with_noise(harmonic_complex(0.5, 170.0))
    return np.clip(np.rint(x * harmex.FULL_SCALE), -32768, 32767).astype(np.int16)


def test_floats_in_unit_range_give_exactly_the_analysis_at_the_16_bit_scale(pcm16):
    unit = pcm16.astype(np.float32) / np.float32(harmex.FULL_SCALE)
    old = harmex.analyze(pcm16.astype(np.float64), RATE, scale=harmex.FULL_SCALE)
    assert old.lags.shape[1] >= 1
    for same in (harmex.analyze(unit, RATE), harmex.analyze(unit.astype(np.float64), RATE),
                 harmex.analyze(pcm16, RATE)):
        np.testing.assert_array_equal(same.lags, old.lags)
        np.testing.assert_array_equal(same.masks, old.masks)


# Integer arrays are PCM of their width, floats have full scale 1, scale= sets another full
# scale: every form below holds the same samples, which the analysis takes on the 16-bit scale.
PCM_FORMS = {
    "float32 in [-1, 1]": lambda p: (p / 32768.0).astype(np.float32),
    "int16": lambda p: p,
    "int32": lambda p: p.astype(np.int32) * 65536,
    "int8": lambda p: (p // 256).astype(np.int8),
    "uint8, centred on 128": lambda p: (p // 256 + 128).astype(np.uint8),
    "uint16, centred": lambda p: (p.astype(np.int32) + 32768).astype(np.uint16),
}


@pytest.mark.parametrize("form", list(PCM_FORMS))
def test_every_pcm_width_reaches_the_analysis_at_the_16_bit_scale(form):
    p = np.array([-32768, -256, 0, 256, 12800, 32512], dtype=np.int16)
    expected = p if "8" not in form else (p // 256) * 256
    x, factor = harmex._samples(PCM_FORMS[form](p), None)
    np.testing.assert_array_equal(x, expected.astype(np.float32))
    y, _ = harmex._samples(p.astype(np.float64) * 3.0, 3.0 * harmex.FULL_SCALE)
    np.testing.assert_array_equal(y, p.astype(np.float32))


def write_wav(path, samples, rate, channels=1):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.astype("<i2").tobytes())
    return path


def test_load_gives_floats_in_unit_range_or_on_the_scale_asked_for(pcm16, tmp_path):
    wav = write_wav(tmp_path / "v.wav", pcm16, RATE)
    text = tmp_path / "v.txt"
    text.write_text("\n".join(str(int(v)) for v in pcm16) + "\n")
    for path in (wav, text):
        unit, rate = harmex.load(path)
        sixteen, _ = harmex.load(path, scale=harmex.FULL_SCALE)
        assert rate == RATE and unit.dtype == np.float32 and sixteen.dtype == np.float32
        np.testing.assert_array_equal(sixteen, pcm16.astype(np.float32))
        np.testing.assert_array_equal(unit, sixteen / np.float32(harmex.FULL_SCALE))


# capfd captures file descriptors 1 and 2 (dup2 to temporary files), so that what the compiled
# core writes with C's stdio is caught as well as what Python writes.
def test_the_package_prints_nothing_unless_asked(pcm16, tmp_path, capfd):
    stereo = np.repeat(pcm16, 2)  # interleaved: two equal channels
    wav = write_wav(tmp_path / "s.wav", stereo, 22050, channels=2)
    x, rate = harmex.load(wav)
    r = harmex.analyze(x, rate)
    r.track()
    r.to_csv(tmp_path / "t.csv", "f0")
    harmex.resynthesize(r, x)
    quiet = capfd.readouterr()
    assert (quiet.out, quiet.err) == ("", "")

    shares = []
    harmex.load(wav, verbose=True)
    harmex.analyze(pcm16, RATE, verbose=True, progress=shares.append)
    asked = capfd.readouterr()
    assert asked.out == ""
    assert "s.wav: 2 channels mixed down to mono" in asked.err
    assert "s.wav: resampled from 22050 Hz to 16000 Hz" in asked.err
    assert asked.err.rstrip().endswith("harmex: analysing 0.5 s with 128 channels: done")
    assert len(shares) >= 3 and shares == sorted(shares) and shares[-1] == 1.0


def test_the_programs_keep_their_progress_on_standard_output(tmp_path, programs, source_dir):
    run = programs.run([programs.harmex, "128", str(source_dir / "examples" / "mixture.txt"),
                        "run"], tmp_path)
    assert run.returncode == 0, run.stderr
    assert " ".join(str(k) for k in range(1, 21)) in run.stdout
    assert "processing 51116 samples..." in run.stderr


@pytest.mark.parametrize("make,text", [
    (lambda: harmex.analyze(harmonic_complex(0.2, 200.0) / 20000, RATE),
     "dB below full scale: this quiet"),
    (lambda: harmex.analyze(harmonic_complex(0.2, 200.0) * harmex.FULL_SCALE, RATE),
     "pass scale=harmex.FULL_SCALE"),
])
def test_input_that_may_not_be_what_was_meant_draws_a_harmex_warning(make, text):
    with pytest.warns(harmex.HarmexWarning, match=text):
        make()


def test_a_text_file_that_looks_like_unit_floats_warns_through_warnings_only(tmp_path, capfd):
    path = tmp_path / "unit.txt"
    path.write_text("\n".join(f"{v:.6f}" for v in harmonic_complex(0.1, 200.0)) + "\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        harmex.load(path)
    assert capfd.readouterr() == ("", "")
    assert [w.category for w in caught] == [harmex.HarmexWarning]
    assert "multiply [-1, 1] samples by 32768" in str(caught[0].message)


# help() shows, for every field a user reads, its unit and what unvoiced frames hold.
@pytest.mark.parametrize("topic,words", [
    (harmex.Track, ["times", "f0", "voiced", "confidence", "contour", " s", "Hz", "NaN",
                    "0 to 1", "-1"]),
    (harmex.Result, ["times", "lags", "contours", "masks", "channel_frequencies", "Hz",
                     "samples at 16000 Hz", "NaN where the contour is unvoiced",
                     "0 where the contour is unvoiced"]),
    (harmex.Result.track, ["fmin", "fmax", "Hz", "NaN where unvoiced", "0 to 1"]),
    (harmex.analyze, ["[-1, 1]", "int16", "int32 / 65536", "uint8", "scale", "Hz"]),
    (harmex.load, ["[-1, 1]", "scale", "16000 Hz"]),
])
def test_help_gives_the_units_and_the_unvoiced_convention(topic, words):
    text = pydoc.render_doc(topic, renderer=pydoc.plaintext)
    missing = [w for w in words if w not in text]
    assert not missing, missing

"""Refusals arrive as Python exceptions, never as an exit of the interpreter; those the
programs also make carry the programs' message."""

import numpy as np
import pytest

import harmex
from conftest import RATE, harmonic_complex


def programs_message(run, program="harmex"):
    """What a refused run of a program reports: its console line, then its error line (which
    the program begins with its name when a console line stands before it)."""
    assert run.returncode == 255, run.stdout + run.stderr
    error = run.stderr
    if run.stdout:
        error = error.removeprefix(f"{program}: ")
    return (run.stdout + error).strip()


def write_text_signal(path, n=1600):
    path.write_text("\n".join(str(v) for v in harmonic_complex(n / RATE, 200.0)) + "\n")
    return path


BAD_INPUTS = {
    "missing file": lambda d: d / "missing.txt",
    "directory": lambda d: d,
    "bad token": lambda d: (d / "bad.txt", (d / "bad.txt").write_text("1.0 2.0 x3 4.0\n"))[0],
    "truncated wav": lambda d: (d / "cut.wav",
                                (d / "cut.wav").write_bytes(b"RIFF\xff\x00\x01\x00WAVEfmt "))[0],
}


@pytest.mark.parametrize("case", list(BAD_INPUTS))
def test_load_refuses_a_bad_input_with_the_message_of_harmex(case, tmp_path, programs):
    path = BAD_INPUTS[case](tmp_path)
    cli = programs.run([programs.harmex, "128", str(path), "out"], tmp_path)
    with pytest.raises(harmex.HarmexError) as refused:
        harmex.load(path)
    assert str(refused.value) == programs_message(cli)


def test_an_unsupported_channel_count_is_refused_with_the_message_of_harmex(tmp_path, programs):
    path = write_text_signal(tmp_path / "in.txt")
    cli = programs.run([programs.harmex, "100", str(path), "out"], tmp_path)
    with pytest.raises(harmex.HarmexError) as refused:
        harmex.analyze(harmex.load(path)[0], RATE, channels=100)
    assert str(refused.value) == programs_message(cli)


def test_a_broken_network_file_is_refused_with_the_message_of_harmex(tmp_path, programs,
                                                                     source_dir, monkeypatch):
    nets = tmp_path / "nets"
    nets.mkdir()
    for f in (source_dir / "net").glob("*.dat"):
        (nets / f.name).write_bytes(f.read_bytes())
    (nets / "su.dat").write_bytes((source_dir / "net" / "su.dat").read_bytes()[:100])
    path = write_text_signal(tmp_path / "in.txt")
    monkeypatch.setenv("HARMEX_NET_DIR", str(nets))
    monkeypatch.chdir(tmp_path)
    cli = programs.run([programs.harmex, "128", str(path), "out"], tmp_path)
    with pytest.raises(harmex.HarmexError) as refused:
        harmex.analyze(harmex.load(path)[0], RATE)
    assert str(refused.value) == programs_message(cli)


def test_without_networks_in_the_working_or_named_directory_the_package_finds_its_own(
        tmp_path, monkeypatch):
    x = harmonic_complex(0.3, 200.0)
    reference = harmex.analyze(x, RATE)
    monkeypatch.delenv("HARMEX_NET_DIR", raising=False)
    monkeypatch.chdir(tmp_path)
    np.testing.assert_array_equal(harmex.analyze(x, RATE).lags, reference.lags)


def test_a_table_that_cannot_be_written_is_refused_like_harmex_export_refuses_it(
        tmp_path, programs):
    path = write_text_signal(tmp_path / "in.txt")
    base = programs.analyse(path, tmp_path)
    target = tmp_path / "no-such-dir" / "t.csv"
    cli = programs.run([programs.export, "contours", "-o", str(target), str(base)], tmp_path)
    result = harmex.analyze(harmex.load(path)[0], RATE)
    with pytest.raises(harmex.HarmexError) as refused:
        result.to_csv(target)
    assert str(refused.value) == programs_message(cli, "harmex-export")


@pytest.fixture(scope="module")
def short_result():
    x = harmonic_complex(0.3, 200.0)
    return x, harmex.analyze(x, RATE)


@pytest.mark.parametrize("call,error,text", [
    (lambda x, r: harmex.analyze(np.stack([x, x]), RATE), ValueError, "one-dimensional"),
    (lambda x, r: harmex.analyze(np.where(np.arange(len(x)) == 7, np.nan, x), RATE), ValueError,
     "sample 7 is not a finite number"),
    (lambda x, r: harmex.analyze(x, 0), ValueError, "positive whole number"),
    (lambda x, r: harmex.analyze(x, 16000.5), ValueError, "positive whole number"),
    (lambda x, r: harmex.analyze(x.astype(str), RATE), ValueError, "must hold numbers"),
    (lambda x, r: harmex.resynthesize(r, x, contour=r.lags.shape[1]), IndexError,
     "but the result has"),
    (lambda x, r: harmex.resynthesize(r, x[:-320], contour=None), harmex.HarmexError,
     "signal: has 28 frames but the result 30: not the signal of this result"),
    (lambda x, r: r.to_csv("t.csv", table="pitch"), ValueError, "'contours' or 'track'"),
])
def test_misuse_of_the_package_is_refused_with_an_exception_that_says_why(short_result, call,
                                                                          error, text):
    x, r = short_result
    with pytest.raises(error, match=text):
        call(x, r)

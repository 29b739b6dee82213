"""Refusals arrive as Python exceptions, never as an exit of the interpreter: those the
programs also make carry the programs' message, each of the built-in kind that fits; memory
that cannot be had is a MemoryError and Ctrl-C stops an analysis."""

import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import harmex
from conftest import RATE, harmonic_complex, with_noise


def programs_message(run, program="harmex"):
    """What a refused run of a program reports: its console line, then its error line (which
    the program begins with its name when a console line stands before it)."""
    assert run.returncode == 255, run.stdout + run.stderr
    error = run.stderr
    if run.stdout:
        error = error.removeprefix(f"{program}: ")
    return (run.stdout + error).strip()


def write_text_signal(path, n=1600):
    samples = harmonic_complex(n / RATE, 200.0) * harmex.FULL_SCALE  # text is on the 16-bit scale
    path.write_text("\n".join(str(v) for v in samples) + "\n")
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


# Each refusal names the argument or file at fault and what is accepted, in an exception that is
# a HarmexError of the built-in kind that fits; none shows the binding's internals.
@pytest.mark.parametrize("call,error,text", [
    (lambda x, r: harmex.analyze(np.stack([x, x]), RATE), ValueError, "one-dimensional"),
    (lambda x, r: harmex.analyze(np.where(np.arange(len(x)) == 7, np.nan, x), RATE), ValueError,
     "sample 7 is not a finite number"),
    (lambda x, r: harmex.analyze(x, 0), ValueError, r"sample_rate .* within 1 to 2147483647"),
    (lambda x, r: harmex.analyze(x, 16000.5), ValueError, "sample_rate must be a whole number"),
    (lambda x, r: harmex.analyze(x, 2**31), ValueError, r"within 1 to 2147483647, not 2147483648"),
    (lambda x, r: harmex.analyze(x, float("nan")), ValueError, "sample_rate .* not nan"),
    (lambda x, r: harmex.analyze(x, RATE, channels=2**40), ValueError,
     "channel count '1099511627776' not supported: use 64 or 128"),
    (lambda x, r: harmex.analyze(x, RATE, channels="128"), ValueError,
     "channels must be 64 or 128, not '128'"),
    (lambda x, r: harmex.analyze(x, RATE, scale=0), ValueError, "scale must be a positive"),
    (lambda x, r: harmex.analyze(x.astype(str), RATE), ValueError, "must hold numbers"),
    (lambda x, r: harmex.analyze(x, RATE, progress=3), TypeError, "progress must be callable"),
    (lambda x, r: harmex.load(None), TypeError, "path must be a file name"),
    (lambda x, r: r.track(fmin=40), ValueError,
     "fmin: 40 Hz is below what the analysis covers: the supported range is 50 to 800 Hz"),
    (lambda x, r: r.track(fmax=900), ValueError, "fmax: 900 Hz is above .* 50 to 800 Hz"),
    (lambda x, r: harmex.analyze(x, RATE, fmax=900), ValueError, "fmax: 900 Hz is above"),
    (lambda x, r: r.track(fmin=200, fmax=150), ValueError, "fmin: 200 Hz is not below fmax"),
    (lambda x, r: r.track(fmin="low"), ValueError, "fmin must be a number of Hz"),
    (lambda x, r: r.to_csv("t.csv", table="contours", fmax=200), ValueError, "apply to table 'f0'"),
    (lambda x, r: harmex.resynthesize(r, x, contour=r.lags.shape[1]), IndexError,
     "but the result has"),
    (lambda x, r: harmex.resynthesize(r, x[:-320], contour=None), ValueError,
     "signal: has 28 frames but the result 30: not the signal of this result"),
    (lambda x, r: r.to_csv("t.csv", table="pitch"), ValueError, "'contours', 'track' or 'f0'"),
])
def test_misuse_of_the_package_is_refused_with_an_exception_that_says_why(short_result, call,
                                                                          error, text):
    x, r = short_result
    with pytest.raises(error, match=text) as refused:
        call(x, r)
    assert "Invoked with" not in str(refused.value)
    if error is ValueError:
        assert isinstance(refused.value, harmex.HarmexError)


# A refused file raises the built-in kind that fits, so that except OSError catches what a
# file system refuses.
@pytest.mark.parametrize("case,kind", [
    ("missing file", harmex.HarmexFileNotFoundError),
    ("directory", harmex.HarmexOSError),
    ("bad token", harmex.HarmexValueError),
])
def test_a_refused_input_file_raises_the_builtin_kind_that_fits(case, kind, tmp_path):
    with pytest.raises(kind) as refused:
        harmex.load(BAD_INPUTS[case](tmp_path))
    assert isinstance(refused.value, harmex.HarmexError)
    builtin = {harmex.HarmexFileNotFoundError: FileNotFoundError,
               harmex.HarmexOSError: OSError, harmex.HarmexValueError: ValueError}[kind]
    assert isinstance(refused.value, builtin)


def test_a_table_into_a_missing_folder_is_a_file_not_found_error(short_result, tmp_path):
    _, r = short_result
    with pytest.raises(FileNotFoundError):
        r.to_csv(tmp_path / "no-such-dir" / "t.csv", "f0")


# Runs in a fresh interpreter with its address space limited: the analysis (or the
# resampling) needs more than that.
MEMORY_SCRIPT = """
import resource, sys, numpy as np
resource.setrlimit(resource.RLIMIT_AS, (700_000_000, 700_000_000))
import harmex
try:
    harmex.analyze(np.full(int(sys.argv[1]), 0.03, np.float32), int(sys.argv[2]))
except harmex.HarmexMemoryError as e:
    assert isinstance(e, MemoryError)
    print(e)
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's shadow memory needs an unlimited address space")
@pytest.mark.parametrize("samples,rate,text", [
    (960_000, 16000, "signal: not enough memory to analyse 960000 samples (60 s at sample_rate "
                     "16000 Hz) with 128 channels"),
    (51116, 1, "signal: not enough memory to resample 51116 samples (51116 s at sample_rate 1 Hz)"),
])
def test_memory_that_cannot_be_had_is_a_memory_error_naming_the_signal(samples, rate, text):
    run = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, str(samples), str(rate)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == text


def test_ctrl_c_stops_an_analysis_at_its_next_step_and_the_package_still_works():
    """The interrupt must take effect long before the analysis would have ended: it is
    checked between every step, each a small part of the whole. The signal is long enough for
    its analysis to outlast the timer on an idle machine with every core."""
    x = with_noise(harmonic_complex(40.0, 160.0))
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.3, interrupt)
    started = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        harmex.analyze(x, RATE)
    stopped = time.monotonic()
    timer.join()
    whole = time.monotonic()
    result = harmex.analyze(x, RATE)
    whole = time.monotonic() - whole
    assert sent and stopped - sent[0] < whole / 4, (stopped - sent[0], whole)
    assert stopped - started < whole
    assert result.lags.shape[0] == 4000

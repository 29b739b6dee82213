"""python -m harmex: the F0 table of each recording, with harmex-f0's options, equal to the
package's own table of the same analysis."""

import os
import subprocess
import sys
import wave

import numpy as np
import pytest

import harmex
from conftest import RATE, harmonic_complex, with_noise


def write_wav(path, f0, seconds=0.6):
    x = with_noise(harmonic_complex(seconds, f0))
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.rint(x * harmex.FULL_SCALE).astype("<i2").tobytes())
    return path


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    work = tmp_path_factory.mktemp("main")
    return work, [write_wav(work / "low.wav", 130.0), write_wav(work / "high.wav", 200.0)]


def run_main(args, cwd):
    return subprocess.run([sys.executable, "-m", "harmex", *map(str, args)], cwd=cwd,
                          capture_output=True, text=True)


def package_table(path, target, channels=128, fmin=None, fmax=None):
    signal, rate = harmex.load(path)
    harmex.analyze(signal, rate, channels).to_csv(target, "f0", fmin, fmax)
    return target.read_bytes()


def test_one_input_gives_name_f0_csv_in_the_working_directory(recordings, tmp_path):
    _, (low, _) = recordings
    run = run_main([low], tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "" and run.stderr == "harmex: wrote low.f0.csv\n"
    table = (tmp_path / "low.f0.csv").read_bytes()
    assert table == package_table(low, tmp_path / "package.csv")
    assert table.startswith(b"time_s,f0_hz,voiced,confidence\n")


def test_an_f0_range_and_an_output_file_are_taken_as_the_package_takes_them(recordings,
                                                                            tmp_path):
    _, (_, high) = recordings
    run = run_main(["--fmax", "150", "-o", tmp_path / "out.csv", "--quiet", high], tmp_path)
    assert run.returncode == 0 and run.stdout == run.stderr == "", run.stderr
    table = (tmp_path / "out.csv").read_bytes()
    assert table == package_table(high, tmp_path / "package.csv", fmax=150)
    rows = np.loadtxt(tmp_path / "out.csv", delimiter=",", skiprows=1)
    assert (rows[:, 1] <= 150).all() and (rows[:, 2] == (rows[:, 1] > 0)).all()


def test_several_inputs_go_into_the_folder_named_by_o(recordings, tmp_path):
    _, inputs = recordings
    run = run_main(["-c", "64", "-o", tmp_path, *inputs], tmp_path)
    assert run.returncode == 0, run.stderr
    for path in inputs:
        written = tmp_path / (path.stem + ".f0.csv")
        assert written.read_bytes() == package_table(path, tmp_path / "package.csv", 64)


@pytest.mark.parametrize("args,text", [
    ([], "the following arguments are required: INPUT"),
    (["--fmax", "900", "IN"], "fmax: 900 Hz is above what the analysis covers"),
    (["--fmin", "low", "IN"], "argument --fmin: invalid float value: 'low'"),
    (["-c", "100", "IN"], "argument -c/--channels: invalid choice: 100"),
    (["--bogus", "IN"], "unrecognized arguments: --bogus"),
    (["-o", "no-such-folder", "IN", "IN"], "with several inputs, -o names an existing folder"),
])
def test_usage_errors_end_with_status_2_and_say_why(recordings, tmp_path, args, text):
    _, (low, _) = recordings
    run = run_main([low if a == "IN" else a for a in args], tmp_path)
    assert run.returncode == 2
    assert text in run.stderr
    assert not list(tmp_path.iterdir())


def test_a_refused_input_is_one_line_and_status_255_and_the_others_are_still_written(
        recordings, tmp_path):
    _, (low, _) = recordings
    run = run_main([tmp_path / "missing.wav", low], tmp_path)
    assert run.returncode == 255
    lines = run.stderr.splitlines()
    assert lines[0].startswith(f"harmex: {tmp_path / 'missing.wav'}: cannot open")
    assert lines[1:] == ["harmex: wrote low.f0.csv"]
    assert (tmp_path / "low.f0.csv").exists() and not (tmp_path / "missing.f0.csv").exists()


def test_the_table_equals_harmex_f0s_byte_for_byte(recordings, tmp_path):
    _, (_, high) = recordings
    program = subprocess.run([os.environ["HARMEX_F0_BIN"], "--fmin", "100", "--fmax", "300", "-o",
                              str(tmp_path / "program.csv"), str(high)], capture_output=True)
    assert program.returncode == 0, program.stderr
    run = run_main(["--fmin", "100", "--fmax", "300", "-o", tmp_path / "main.csv", high],
                   tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "main.csv").read_bytes() == (tmp_path / "program.csv").read_bytes()

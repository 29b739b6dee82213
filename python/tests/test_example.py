"""docs/python.md tells the truth about its example: the code shown is the script, the line
quoted is what it prints, and it writes into the folder it is given, not into docs/."""

import re
import subprocess
import sys

import pytest

pytest.importorskip("matplotlib")


def test_the_example_prints_the_quoted_line_and_writes_only_into_its_folder(source_dir,
                                                                           tmp_path):
    guide = (source_dir / "docs" / "python.md").read_text()
    script = source_dir / "docs" / "python_example.py"
    shown = re.search(r"```python\n(.*?)```", guide, re.S).group(1)
    assert shown == script.read_text()
    quoted = re.search(r"^prints `(.*)`$", guide, re.M).group(1)
    docs_before = {p.name: p.stat().st_mtime_ns for p in (source_dir / "docs").iterdir()}
    run = subprocess.run([sys.executable, str(script), str(tmp_path)], cwd=source_dir,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout == quoted + "\n" and run.stderr == ""
    assert sorted(p.name for p in tmp_path.iterdir()) == ["mixture.f0.csv", "python_example.png"]
    assert {p.name: p.stat().st_mtime_ns for p in (source_dir / "docs").iterdir()} == docs_before

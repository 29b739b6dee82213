"""Time and peak memory of harmex.analyze on a file, against the harmex program on the same
file, and of two analyses in threads at once against two one after the other (the analysis
releases the interpreter lock).

    PYTHONPATH=build/python python3 python/bench/analyze_bench.py build examples/mixture.txt

Set HARMEX_THREADS to fix the threads of each analysis.
"""

import resource
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import harmex


def seconds(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def main(build_dir, path):
    signal, rate = harmex.load(path)
    audio = len(signal) / rate
    program = Path(build_dir) / "src" / "harmex"
    with tempfile.TemporaryDirectory() as out:
        cli = seconds(lambda: subprocess.run([program, "128", path, str(Path(out) / "run")],
                                             check=True, capture_output=True))
    one = seconds(lambda: harmex.analyze(signal, rate))
    two = seconds(lambda: (harmex.analyze(signal, rate), harmex.analyze(signal, rate)))
    threads = [threading.Thread(target=harmex.analyze, args=(signal, rate)) for _ in range(2)]
    both = seconds(lambda: ([t.start() for t in threads], [t.join() for t in threads]))
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{path}: {audio:.1f} s of audio, 128 channels", file=sys.stderr)
    print(f"  harmex program            {cli:6.2f} s", file=sys.stderr)
    print(f"  harmex.analyze            {one:6.2f} s", file=sys.stderr)
    print(f"  two, one after the other  {two:6.2f} s", file=sys.stderr)
    print(f"  two in threads at once    {both:6.2f} s", file=sys.stderr)
    print(f"  peak memory of the process {peak:.0f} MB", file=sys.stderr)


if __name__ == "__main__":
    main(*sys.argv[1:3])

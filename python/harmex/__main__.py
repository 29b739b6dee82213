"""python -m harmex [OPTIONS] INPUT...: the F0 table of each recording, NAME.f0.csv
(time_s,f0_hz,voiced,confidence), with the options of harmex-f0."""

import argparse
import os
import sys
import warnings

from . import FMAX, FMIN, SUPPORTED_FMAX, SUPPORTED_FMIN, HarmexError, __version__, _f0_range, analyze, load

#: Exit status of a run with a refused input or a failed output (that of the programs).
FAILURE_STATUS = 255
PROGRAM = "python -m harmex"


def _parser():
    p = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Writes the F0 track of each recording as NAME.f0.csv (time_s,f0_hz,voiced,"
                    "confidence; one row per 10-ms frame, f0_hz 0 where unvoiced) into the "
                    "working directory. Inputs: audio files (anything libsndfile reads) or text "
                    "files of samples at 16000 Hz on the 16-bit integer scale.")
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="recordings to analyse")
    p.add_argument("-o", "--output", metavar="PATH",
                   help="the CSV for a single input, the folder of the CSVs for several")
    p.add_argument("--fmin", type=float, default=FMIN, metavar="HZ",
                   help=f"lowest F0 of the track (default {FMIN:.4g} Hz, least "
                        f"{SUPPORTED_FMIN:g} Hz)")
    p.add_argument("--fmax", type=float, default=FMAX, metavar="HZ",
                   help=f"highest F0 of the track (default {FMAX:g} Hz, most "
                        f"{SUPPORTED_FMAX:g} Hz)")
    p.add_argument("-c", "--channels", type=int, choices=(64, 128), default=128,
                   help="channels of the analysis (default 128)")
    p.add_argument("--quiet", action="store_true",
                   help="print nothing but errors (no warnings, no names of the files written)")
    p.add_argument("--version", action="version", version=f"{PROGRAM} {__version__}")
    return p


def _output_names(inputs, output):
    def table_name(path):
        return os.path.splitext(os.path.basename(path))[0] + ".f0.csv"
    if output is None:
        return [table_name(i) for i in inputs]
    if len(inputs) == 1 and not os.path.isdir(output):
        return [output]
    return [os.path.join(output, table_name(i)) for i in inputs]


def _write_f0_table(source, target, args):
    """Analyses source into target; returns the warnings raised on the way."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        signal, rate = load(source)
        analyze(signal, rate, args.channels, fmin=args.fmin, fmax=args.fmax).to_csv(
            target, "f0", args.fmin, args.fmax)
    return caught


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    if len(args.inputs) > 1 and args.output is not None and not os.path.isdir(args.output):
        parser.error(f"-o {args.output}: with several inputs, -o names an existing folder")
    try:
        _f0_range(args.fmin, args.fmax)
    except HarmexError as refused:
        parser.error(str(refused))
    status = 0
    for source, target in zip(args.inputs, _output_names(args.inputs, args.output)):
        try:
            caught = _write_f0_table(source, target, args)
        except HarmexError as refused:
            # The message's last line names the file and the problem (a first line, when there
            # is one, is what the programs print on standard output).
            print(f"harmex: {str(refused).splitlines()[-1]}", file=sys.stderr)
            status = FAILURE_STATUS
            continue
        if not args.quiet:
            for w in caught:
                print(f"harmex: {w.message}", file=sys.stderr)
            print(f"harmex: wrote {target}", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())

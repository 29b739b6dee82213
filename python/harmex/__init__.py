"""Pitch of voiced speech in noisy recordings, with the mask of the time-frequency units each
pitch contour dominates.

    signal, rate = harmex.load("speech.wav")        # float32 in [-1, 1], 16000 Hz
    result = harmex.analyze(signal, rate)
    times, f0, voiced, confidence, contour = result.track()

Samples follow the conventions of Python's audio loaders: floats in [-1, 1], integer arrays as
PCM of their width (int16 as they are, int32 / 65536, uint8 centred on 128); ``scale=`` gives
another full scale (``scale=harmex.FULL_SCALE`` for floats on the 16-bit integer scale). The
analysis runs at 16000 Hz (``SAMPLE_RATE``): a signal at another rate is resampled first, as
the command-line programs resample an audio file. Frames are 10 ms apart; frame j is centred
at (j + 1) * 10 ms. Unvoiced frames hold NaN in every array of F0 in Hz. The package prints
nothing unless asked (``verbose=True``, ``progress=``); notes about the input that matter
arrive as :class:`HarmexWarning` through :mod:`warnings`; refusals raise :class:`HarmexError`
(with the message the programs print), of a kind that also derives from the fitting built-in
exception (ValueError, FileNotFoundError, OSError, MemoryError).
"""

from collections import namedtuple
from functools import cached_property
import math
import numbers
import os
import sys
import warnings

import numpy as np

from . import _core, _install
from ._core import SAMPLE_RATE
from .errors import (HarmexError, HarmexFileNotFoundError, HarmexMemoryError, HarmexOSError,
                     HarmexValueError, HarmexWarning, file_error, refusals)

__version__ = _install.VERSION

__all__ = ["HarmexError", "HarmexValueError", "HarmexFileNotFoundError", "HarmexOSError",
           "HarmexMemoryError", "HarmexWarning", "SAMPLE_RATE", "FULL_SCALE", "FMIN", "FMAX",
           "SUPPORTED_FMIN", "SUPPORTED_FMAX",
           "Result", "Track", "ContourRange", "analyze", "load", "resynthesize", "cochleagram", "plot"]

#: The 16-bit integer scale the analysis works on (full scale 32768): ``scale=FULL_SCALE``
#: takes or gives samples on it, as the programs' text files hold them.
FULL_SCALE = 32768.0

#: The F0 range the analysis covers, Hz (lags 280 down to 40 samples at 16000 Hz).
FMIN = _core.FMIN
FMAX = _core.FMAX
SUPPORTED_FMIN = _core.SUPPORTED_FMIN
SUPPORTED_FMAX = _core.SUPPORTED_FMAX

#: Largest sample rate taken, Hz (the library counts samples and Hz in 32-bit integers).
MAX_SAMPLE_RATE = 2**31 - 1

#: On the 16-bit scale, a largest magnitude below this (some 84 dB below full scale) gives
#: other contours than a louder copy of the signal: small constants of the correlogram's
#: normalisation then outweigh quiet channels.
QUIET_LIMIT = 2.0

#: Float samples reaching this are taken for samples on the 16-bit scale given without
#: ``scale=FULL_SCALE``.
FLOAT_SCALE_SUSPECT = 16.0


class Track(namedtuple("Track", ["times", "f0", "voiced", "confidence", "contour"])):
    """The F0 track of an analysis, one value per 10-ms frame (arrays of equal length)."""

    __slots__ = ()


Track.times.__doc__ = "Frame centres, s: (j + 1) * 0.01 for frame j."
Track.f0.__doc__ = "F0, Hz (float64); NaN where the frame is unvoiced."
Track.voiced.__doc__ = "Whether the frame is voiced (bool): where f0 is not NaN."
Track.confidence.__doc__ = ("Probability that the frame is voiced, 0 to 1 (float64), in every "
                            "frame, voiced or not.")
Track.contour.__doc__ = ("The contour (column of Result.lags) whose lag the track takes at the "
                         "frame; -1 where unvoiced or where the track follows no contour.")

#: One contour over its own frames: its first frame, its lags at frames first, first + 1, ...
#: (shape (frames,), 0 where unvoiced) and its masks there (shape (frames, channels)).
ContourRange = namedtuple("ContourRange", ["first", "lags", "masks"])


def _read_only(array):
    array.setflags(write=False)
    return array


def _f0_range(fmin, fmax):
    """(fmin, fmax) in Hz, None meaning the edge of what the default analysis covers (FMIN,
    FMAX); refused outside SUPPORTED_FMIN to SUPPORTED_FMAX with the supported range."""
    fmin = FMIN if fmin is None else fmin
    fmax = FMAX if fmax is None else fmax
    for name, value in (("fmin", fmin), ("fmax", fmax)):
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise HarmexValueError(f"{name} must be a number of Hz within {SUPPORTED_FMIN:g} "
                                   f"to {SUPPORTED_FMAX:g}, not {value!r}")
    with refusals(HarmexValueError):
        _core.check_f0_range(float(fmin), float(fmax))
    return float(fmin), float(fmax)


class Result:
    """The contours and masks of one analysis.

    Attributes (read-only numpy arrays):
      times: frame centres, s, shape (frames,): (j + 1) * 0.01 for frame j.
      ranges: per contour a :class:`ContourRange`, its lags and masks over its own frames
        only (from its first to its last voiced frame): what the result holds.
      lags: pitch lags, samples at 16000 Hz (F0 = 16000 / lag), shape (frames, contours);
        0 where the contour is unvoiced.
      contours: F0, Hz, shape (frames, contours); NaN where the contour is unvoiced.
      masks: mask values, shape (contours, frames, channels); a unit belongs to a contour
        where its value is above 0; 0 wherever the contour is unvoiced. Values are held to
        4 decimals, as in harmex's mask file, so that every table and resynthesis equals
        what harmex-export makes from harmex's files.
      channel_frequencies: centre frequency of each channel, Hz, shape (channels,).
      sample_rate: rate of the analysis, Hz (16000).
      input_rate: rate of the signal given to :func:`analyze`, Hz.
      channels: number of channels (64 or 128).
      f0_range: the F0 range (Hz) :func:`analyze` was asked for, the track's default.

    ``lags`` and ``contours`` are dense views, built when first read; ``masks`` is built
    anew at every reading (contours x frames x channels: 1.3 GB for a minute of speech at
    128 channels), so that long recordings are best read through ``ranges``.
    """

    def __init__(self, core, input_rate, f0_range=(FMIN, FMAX)):
        self._core = core
        self.f0_range = f0_range
        self.sample_rate = core.sample_rate
        self.input_rate = input_rate
        self.times = _read_only(core.times)
        self.ranges = [ContourRange(first, _read_only(lags), _read_only(masks))
                       for first, lags, masks in core.contour_ranges()]
        self.channel_frequencies = _read_only(core.channel_frequencies)

    @cached_property
    def lags(self):
        return _read_only(self._core.lags)

    @cached_property
    def contours(self):
        with np.errstate(divide="ignore"):
            return _read_only(np.where(self.lags > 0, self.sample_rate / self.lags, np.nan))

    @property
    def masks(self):
        return _read_only(self._core.masks)

    @property
    def channels(self):
        """Number of channels of the analysis (64 or 128)."""
        return self._core.channels

    def __repr__(self):
        return (f"<harmex.Result: {len(self.times)} frames, {len(self.ranges)} contours, "
                f"{self.channels} channels>")

    def track(self, fmin=None, fmax=None):
        """The F0 track: one F0 per frame within [fmin, fmax] Hz (default: the range
        :func:`analyze` was asked for, f0_range; F0 beyond it is never found; a range beyond
        SUPPORTED_FMIN to SUPPORTED_FMAX is refused with ValueError), as
        harmex-f0 and ``python -m harmex`` write it. Returns a :class:`Track` of arrays:
        times (s), f0 (Hz, NaN where unvoiced), voiced (bool), confidence (probability of
        voicing, 0 to 1) and contour (the contour followed, -1 where none)."""
        low, high = self._track_range(fmin, fmax)
        f0, voiced, confidence = self._core.f0_track(low, high)
        f0 = np.where(voiced, f0, np.nan)
        return Track(self.times, f0, voiced, confidence, self._contour_followed(f0))

    def _track_range(self, fmin, fmax):
        """(fmin, fmax), f0_range's ends where None, checked."""
        return _f0_range(self.f0_range[0] if fmin is None else fmin,
                         self.f0_range[1] if fmax is None else fmax)

    def _contour_followed(self, f0):
        """Per frame the first contour whose lag gives f0 there, -1 where none does."""
        with np.errstate(invalid="ignore"):
            lag = np.where(np.isfinite(f0), np.rint(self.sample_rate / f0), 0).astype(int)
        followed = np.full(len(lag), -1)
        for i in reversed(range(len(self.ranges))):
            k = self.ranges[i]
            end = k.first + len(k.lags)
            hit = (k.lags == lag[k.first:end]) & (k.lags > 0)
            followed[k.first:end][hit] = i
        return followed

    def to_csv(self, path, table="contours", fmin=None, fmax=None):
        """Writes a CSV as the command-line tools write it (under a temporary name, renamed
        when complete):

        - ``"contours"``: every contour's voiced frames, ``time_s,contour,f0_hz,lag``
          (harmex-export contours);
        - ``"f0"``: the F0 track within [fmin, fmax] Hz (default f0_range),
          ``time_s,f0_hz,voiced,confidence``,
          f0_hz 0 and voiced 0 where unvoiced (harmex-f0, ``python -m harmex``);
        - ``"track"``: the target track, ``time_s,f0_hz,contour``, 0 and -1 where unvoiced
          (harmex-export track --input).
        """
        if table not in ("contours", "f0", "track"):
            raise HarmexValueError(f"table must be 'contours', 'track' or 'f0', not {table!r}")
        if table != "f0" and (fmin is not None or fmax is not None):
            raise HarmexValueError(f"fmin and fmax apply to table 'f0', not to '{table}'")
        low, high = self._track_range(fmin, fmax)
        path = _path_argument(path, "path")
        with refusals(lambda message: file_error(message, path, for_writing=True)):
            self._core.write_csv(path, str(table), low, high)


def _path_argument(path, name):
    """path as a str, refusing what is not a file name."""
    if isinstance(path, bytes):
        return os.fsdecode(path)
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"{name} must be a file name (str or os.PathLike), not "
                        f"{type(path).__name__}")
    return os.fspath(path)


def _sample_rate(rate):
    """A whole number of Hz within 1 to MAX_SAMPLE_RATE."""
    whole = isinstance(rate, numbers.Integral) or (
        isinstance(rate, numbers.Real) and math.isfinite(rate) and rate == int(rate))
    if whole and not isinstance(rate, bool) and 1 <= rate <= MAX_SAMPLE_RATE:
        return int(rate)
    raise HarmexValueError(f"sample_rate must be a whole number of Hz within 1 to "
                           f"{MAX_SAMPLE_RATE}, not {rate!r}")


def _channels(channels):
    """The channel count, refused with harmex's message unless 64 or 128."""
    if isinstance(channels, bool) or not isinstance(channels, numbers.Integral):
        raise HarmexValueError(f"channels must be 64 or 128, not {channels!r}")
    with refusals(HarmexValueError):
        _core.check_channel_count(str(int(channels)))
    return int(channels)


def _full_scale_factor(x, scale):
    """(offset, factor): the analysis takes (x - offset) * factor, on the 16-bit scale."""
    if scale is not None:
        if isinstance(scale, bool) or not isinstance(scale, numbers.Real) or not (
                math.isfinite(scale) and scale > 0):
            raise HarmexValueError(f"scale must be a positive number (the full scale of the "
                                   f"samples), not {scale!r}")
        return 0.0, FULL_SCALE / float(scale)
    if np.issubdtype(x.dtype, np.floating):
        return 0.0, FULL_SCALE
    bits = 8 * x.dtype.itemsize
    offset = 2.0 ** (bits - 1) if np.issubdtype(x.dtype, np.unsignedinteger) else 0.0
    return offset, 2.0 ** (16 - bits)


def _samples(signal, scale):
    """(samples, factor): signal as float32 on the 16-bit scale, one channel, every sample
    finite, and the factor that took it there."""
    x = np.asarray(signal)
    if x.ndim != 1:
        raise HarmexValueError(f"signal must be one-dimensional (one channel), not of shape "
                               f"{x.shape}")
    if not (np.issubdtype(x.dtype, np.floating) or np.issubdtype(x.dtype, np.integer)):
        raise HarmexValueError(f"signal must hold numbers, not {x.dtype}")
    offset, factor = _full_scale_factor(x, scale)
    if offset or factor != 1.0:
        x = (x.astype(np.float64) - offset) * factor
    x = np.ascontiguousarray(x, dtype=np.float32)
    bad = np.flatnonzero(~np.isfinite(x))
    if bad.size:
        raise HarmexValueError(f"signal: sample {bad[0]} is not a finite number")
    return x, factor


def _warn_about_level(x, factor, given, scale):
    peak = float(np.max(np.abs(x), initial=0.0))
    if 0.0 < peak < QUIET_LIMIT:
        warnings.warn(f"signal: largest sample magnitude is {peak / factor:g}, "
                      f"{20 * math.log10(FULL_SCALE / peak):.0f} dB below full scale: this "
                      "quiet, the results differ from those of a louder copy", HarmexWarning,
                      stacklevel=3)
    if scale is None and np.issubdtype(given.dtype, np.floating) and (
            peak >= FLOAT_SCALE_SUSPECT * FULL_SCALE):
        warnings.warn(f"signal: float samples reach {peak / factor:g}, far beyond [-1, 1]: for "
                      "samples on the 16-bit integer scale pass scale=harmex.FULL_SCALE",
                      HarmexWarning, stacklevel=3)


def _memory_message(what, samples, rate, channels=None):
    seconds = samples / rate
    detail = f" with {channels} channels" if channels else ""
    return (f"signal: not enough memory to {what} {samples} samples ({seconds:.6g} s at "
            f"sample_rate {rate} Hz){detail}")


def _at_analysis_rate(signal, rate, scale):
    """(samples at 16000 Hz on the 16-bit scale, factor from the signal's scale)."""
    x, factor = _samples(signal, scale)
    if rate != SAMPLE_RATE:
        with refusals(memory_message=lambda: _memory_message("resample", len(x), rate)):
            x = _core.resample(x, rate, SAMPLE_RATE)
    return x, factor


def _network_dirs():
    package = os.path.dirname(os.path.abspath(__file__))
    return [os.path.join(package, d) for d in _install.NETWORK_DIRS_FROM_PACKAGE]


def load(path, scale=1.0, verbose=False):
    """Reads a signal the way the programs read their input: an audio file (anything
    libsndfile reads; channels averaged, resampled to 16000 Hz) or a text file of samples at
    16000 Hz on the 16-bit integer scale. Returns ``(signal, 16000)``, signal float32 with
    full scale ``scale``: in [-1, 1] by default, ``scale=harmex.FULL_SCALE`` for the 16-bit
    scale. verbose: print the programs' notes (mixed down, resampled, length) on sys.stderr.
    A file that does not exist raises HarmexFileNotFoundError, one that cannot be read
    HarmexOSError, one whose content is refused HarmexValueError."""
    path = _path_argument(path, "path")
    if isinstance(scale, bool) or not isinstance(scale, numbers.Real) or not (
            math.isfinite(scale) and scale > 0):
        raise HarmexValueError(f"scale must be a positive number, not {scale!r}")
    with refusals(lambda message: file_error(message, path)):
        samples, notes = _core.load(path)
    for is_warning, line in notes:
        if is_warning:
            warnings.warn(line, HarmexWarning, stacklevel=2)
        elif verbose:
            print(line, file=sys.stderr)
    if scale != FULL_SCALE:
        samples = (samples * np.float32(scale / FULL_SCALE)).astype(np.float32)
    return samples, SAMPLE_RATE


class _ProgressLine:
    """verbose=True: the share done on sys.stderr, one line rewritten in place."""

    def __init__(self, seconds, channels):
        self.title = f"harmex: analysing {seconds:.1f} s with {channels} channels"
        self.shown = -1

    def __call__(self, share):
        percent = int(share * 100)
        if percent != self.shown:
            self.shown = percent
            print(f"\r{self.title}: {percent:3d}%", end="", file=sys.stderr, flush=True)

    def finish(self):
        print(f"\r{self.title}: done", file=sys.stderr, flush=True)


def analyze(signal, sample_rate, channels=128, scale=None, verbose=False, progress=None,
            fmin=None, fmax=None):
    """Analyses a one-channel signal at sample_rate Hz with 64 or 128 channels.

    signal: a numeric 1-D array, floats in [-1, 1] (as soundfile and librosa give them) or
    integer PCM of the array's width (int16 as it is, int32 / 65536, uint8 centred on 128);
    scale: the samples' full scale instead (``scale=harmex.FULL_SCALE`` for samples on the
    16-bit integer scale, as :func:`load` gives them with that scale and as harmex's text
    files hold them). sample_rate: a whole number of Hz, 1 to 2**31 - 1.
    verbose: show the share done on sys.stderr; progress: a function called with the share
    done (0 to 1) as the analysis goes. Ctrl-C stops the analysis with KeyboardInterrupt.
    fmin, fmax: the F0 range (Hz) of the track, FMIN to FMAX where None; a range beyond FMIN
    to FMAX widens the pitch lags searched to cover it (the default path; with HARMEX_EXACT=1
    they stay those of FMIN to FMAX), up to SUPPORTED_FMIN to SUPPORTED_FMAX; beyond that it
    is refused with ValueError. Returns a :class:`Result`. The analysis releases the interpreter lock, so several threads
    may analyse at once.
    """
    rate = _sample_rate(sample_rate)
    channels = _channels(channels)
    low, high = _f0_range(fmin, fmax)
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable, not {type(progress).__name__}")
    given = np.asarray(signal)
    x, factor = _at_analysis_rate(given, rate, scale)
    _warn_about_level(x, factor, given, scale)
    line = _ProgressLine(len(x) / SAMPLE_RATE, channels) if verbose else None
    report = progress
    if line is not None:
        report = line if progress is None else (lambda share: (line(share), progress(share)))
    with refusals(memory_message=lambda: _memory_message("analyse", len(x), SAMPLE_RATE,
                                                         channels)):
        core = _core.analyze(x, channels, _network_dirs(), report, low, high)
    if report is not None:
        report(1.0)
    if line is not None:
        line.finish()
    return Result(core, rate, (low, high))


def resynthesize(result, signal, contour=None, scale=None):
    """The part of signal (the one analysed, at result.input_rate Hz, with the scale given to
    :func:`analyze`) that the masks select: all contours together, or contour (a number or a
    sequence of numbers) only. Returns float32 samples at result.sample_rate Hz on the
    signal's scale (in [-1, 1] for float input)."""
    if contour is None:
        contours = list(range(len(result.ranges)))
    elif isinstance(contour, numbers.Integral):
        contours = [int(contour)]
    else:
        contours = [int(k) for k in contour]
    x, factor = _at_analysis_rate(signal, result.input_rate, scale)
    with refusals(HarmexValueError):
        out = _core.resynthesize(result._core, x, contours)
    return out if factor == 1.0 else (out / np.float32(factor)).astype(np.float32)


def cochleagram(result, signal, scale=None):
    """Level in dB (on the 16-bit integer scale, as the programs' pictures show it) of each
    channel in each frame of signal (the one analysed, at result.input_rate Hz, with the scale
    given to :func:`analyze`), shape (frames, channels)."""
    x, _ = _at_analysis_rate(signal, result.input_rate, scale)
    with refusals(HarmexValueError):
        return _core.cochleagram(result._core, x)


def plot(result, signal=None, ax=None, scale=None):
    """Draws the analysis with matplotlib; see :func:`harmex.plotting.plot`."""
    from .plotting import plot as draw
    return draw(result, signal, ax, scale)

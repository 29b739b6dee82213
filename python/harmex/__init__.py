"""Pitch of voiced speech in noisy recordings, with the mask of the time-frequency units each
pitch contour dominates.

    signal, rate = harmex.load("speech.wav")
    result = harmex.analyze(signal, rate)
    times, f0, voiced, contour = result.track()

The analysis runs at 16000 Hz (``SAMPLE_RATE``): a signal at another rate is resampled first,
as the command-line programs resample an audio file. Frames are 10 ms apart; frame j is
centred at (j + 1) * 10 ms. Refusals of bad input raise :class:`HarmexError` with the message
the programs print.
"""

from collections import namedtuple
from functools import cached_property
from pathlib import Path
import numbers
import warnings

import numpy as np

from . import _core, _install
from ._core import HarmexError, SAMPLE_RATE

HarmexError.__module__ = __name__
__version__ = _install.VERSION

__all__ = ["HarmexError", "SAMPLE_RATE", "FULL_SCALE", "Result", "Track", "ContourRange",
           "analyze", "load", "resynthesize", "cochleagram", "plot"]

#: Full scale of the samples :func:`load` returns: audio files are read on the 16-bit integer
#: scale, as the programs read them.
FULL_SCALE = 32768.0

#: A largest sample magnitude below this suggests floats in [-1, 1], some 90 dB below the
#: 16-bit scale, where the results differ from those at that scale.
UNIT_SCALE_LIMIT = 2.0

#: The target track: per frame its time (s), F0 (Hz, NaN where unvoiced), whether a contour is
#: voiced there, and the contour chosen (-1 where none is).
Track = namedtuple("Track", ["times", "f0", "voiced", "contour"])

#: One contour over its own frames: its first frame, its lags at frames first, first + 1, ...
#: (shape (frames,), 0 where unvoiced) and its masks there (shape (frames, channels)).
ContourRange = namedtuple("ContourRange", ["first", "lags", "masks"])


def _read_only(array):
    array.setflags(write=False)
    return array


class Result:
    """The contours and masks of one analysis.

    Attributes (read-only numpy arrays):
      times: frame centres in seconds, shape (frames,).
      ranges: per contour a :class:`ContourRange`, its lags and masks over its own frames
        only (from its first to its last voiced frame): what the result holds.
      lags: pitch lags in samples at 16000 Hz, shape (frames, contours); 0 where unvoiced.
      contours: F0 in Hz, shape (frames, contours); NaN where unvoiced.
      masks: mask values, shape (contours, frames, channels); a unit belongs to a contour
        where its value is above 0; 0 wherever the contour is unvoiced. Values are held to
        4 decimals, as in harmex's mask file, so that every table and resynthesis equals
        what harmex-export makes from harmex's files.
      channel_frequencies: centre frequency of each channel in Hz, shape (channels,).
      sample_rate: rate of the analysis, Hz (16000).
      input_rate: rate of the signal given to :func:`analyze`, Hz.

    ``lags`` and ``contours`` are dense views, built when first read; ``masks`` is built
    anew at every reading (contours x frames x channels: 1.3 GB for a minute of speech at
    128 channels), so that long recordings are best read through ``ranges``.
    """

    def __init__(self, core, input_rate):
        self._core = core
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
        return self._core.channels

    def __repr__(self):
        return (f"<harmex.Result: {len(self.times)} frames, {len(self.ranges)} contours, "
                f"{self.channels} channels>")

    def track(self):
        """One target F0 per frame, chosen from the contours as harmex-export track chooses it
        when given the analysed signal (--input): the learned selector, which also reads the
        signal's energy and periodicity."""
        contour, lag = self._core.track()
        voiced = lag > 0
        with np.errstate(divide="ignore"):
            f0 = np.where(voiced, self.sample_rate / lag, np.nan)
        return Track(self.times, f0, voiced, contour)

    def to_csv(self, path, table="contours"):
        """Writes the CSV harmex-export writes: ``table="contours"`` every contour's voiced
        frames (time_s,contour,f0_hz,lag), ``table="track"`` the target track
        (time_s,f0_hz,contour)."""
        self._core.write_csv(str(path), table)


def _sample_rate(rate):
    if isinstance(rate, numbers.Integral) or (isinstance(rate, numbers.Real) and rate == int(rate)):
        if rate > 0:
            return int(rate)
    raise ValueError(f"sample_rate must be a positive whole number of Hz, not {rate!r}")


def _samples(signal):
    """signal as float32, one channel, every sample finite."""
    x = np.asarray(signal)
    if x.ndim != 1:
        raise ValueError(f"signal must be one-dimensional (one channel), not of shape {x.shape}")
    if not (np.issubdtype(x.dtype, np.floating) or np.issubdtype(x.dtype, np.integer)):
        raise ValueError(f"signal must hold numbers, not {x.dtype}")
    x = np.ascontiguousarray(x, dtype=np.float32)
    bad = np.flatnonzero(~np.isfinite(x))
    if bad.size:
        raise ValueError(f"signal: sample {bad[0]} is not a finite number")
    return x


def _warn_if_unit_scale(x):
    peak = float(np.max(np.abs(x), initial=0.0))
    if 0.0 < peak < UNIT_SCALE_LIMIT:
        warnings.warn(f"signal: largest sample magnitude is {peak:g}: samples are used at "
                      "their level, and this far below the 16-bit integer scale (full scale "
                      "32768) the results differ from those at that scale; multiply [-1, 1] "
                      "samples by harmex.FULL_SCALE", stacklevel=3)


def _at_analysis_rate(signal, rate):
    x = _samples(signal)
    if rate != SAMPLE_RATE:
        x = _core.resample(x, rate, SAMPLE_RATE)
    return x


def _network_dirs():
    package = Path(__file__).resolve().parent
    return [str(package / d) for d in _install.NETWORK_DIRS_FROM_PACKAGE]


def load(path):
    """Reads a signal the way the programs read their input: an audio file (anything
    libsndfile reads; channels averaged, resampled to 16000 Hz) or a text file of samples at
    16000 Hz. Returns ``(signal, 16000)``, signal float32 on the 16-bit integer scale."""
    return _core.load(str(path)), SAMPLE_RATE


def analyze(signal, sample_rate, channels=128):
    """Analyses a one-channel signal at sample_rate Hz with 64 or 128 channels.

    signal: a numeric 1-D array on the 16-bit integer scale, as :func:`load` returns it
    (int16 PCM as it is; float audio in [-1, 1] times FULL_SCALE: unscaled, it draws a
    warning). Returns a :class:`Result`. The analysis releases the interpreter lock, so
    several threads may analyse at once.
    """
    rate = _sample_rate(sample_rate)
    x = _at_analysis_rate(signal, rate)
    _warn_if_unit_scale(x)
    return Result(_core.analyze(x, int(channels), _network_dirs()), rate)


def resynthesize(result, signal, contour=None):
    """The part of signal (the one analysed, at result.input_rate Hz) that the masks select:
    all contours together, or contour (a number or a sequence of numbers) only. Returns
    float32 samples at result.sample_rate Hz, on the signal's scale."""
    if contour is None:
        contours = list(range(len(result.ranges)))
    elif isinstance(contour, numbers.Integral):
        contours = [int(contour)]
    else:
        contours = [int(k) for k in contour]
    x = _at_analysis_rate(signal, result.input_rate)
    return _core.resynthesize(result._core, x, contours)


def cochleagram(result, signal):
    """Level in dB of each channel in each frame of signal (the one analysed, at
    result.input_rate Hz), shape (frames, channels)."""
    return _core.cochleagram(result._core, _at_analysis_rate(signal, result.input_rate))


def plot(result, signal, ax=None):
    """Draws the analysis with matplotlib; see :func:`harmex.plotting.plot`."""
    from .plotting import plot as draw
    return draw(result, signal, ax)

"""What an analysis returns: shapes, units, NaN where unvoiced, the F0 of signals of known
pitch, and the same results from threads analysing at once."""

import threading

import numpy as np
import pytest

import harmex
from conftest import RATE, harmonic_complex, with_noise


def erb_rate(hz):
    return 21.4 * np.log10(hz * 0.00437 + 1.0)


def test_frames_contours_and_channels_have_consistent_shapes_and_units(voiced_150):
    x, r = voiced_150
    frames = len(x) // (RATE // 100)
    assert r.sample_rate == RATE and r.input_rate == RATE and r.channels == 128
    np.testing.assert_allclose(r.times, (np.arange(frames) + 1) * 0.01)
    contours = r.lags.shape[1]
    assert contours >= 1
    assert r.lags.shape == r.contours.shape == (frames, contours)
    assert r.masks.shape == (contours, frames, 128)
    voiced = r.lags > 0
    np.testing.assert_allclose(r.contours[voiced], RATE / r.lags[voiced])
    assert np.isnan(r.contours[~voiced]).all()
    # The mask file has lines only for voiced frames: nothing elsewhere.
    assert not r.masks.transpose(1, 0, 2)[~voiced].any()
    for k in range(contours):
        assert (r.masks[k][voiced[:, k]] > 0).any(axis=1).all()


def test_channel_frequencies_span_50_to_8000_hz_evenly_on_the_erb_scale():
    for channels in (64, 128):
        r = harmex.analyze(harmonic_complex(0.2, 200.0), RATE, channels)
        cf = r.channel_frequencies
        assert cf.shape == (channels,)
        assert cf[0] == pytest.approx(50.0, abs=0.5) and cf[-1] == pytest.approx(8000.0, rel=1e-3)
        step = np.diff(erb_rate(cf.astype(float)))
        np.testing.assert_allclose(step, step.mean(), rtol=1e-3)


# Signals of known F0; the target track's lag must be within one sample of the true period
# (1.4 % of F0 at 220 Hz, 0.75 % at 120 Hz) in 90 % of the frames that have a full window.
@pytest.mark.parametrize("channels,rate,f0", [(128, 16000, 150.0), (64, 16000, 220.0),
                                               (128, 22050, 120.0)])
def test_target_track_follows_a_harmonic_complex_of_known_f0(channels, rate, f0):
    x = with_noise(harmonic_complex(1.0, f0, rate=rate))
    r = harmex.analyze(x, rate, channels)
    track = r.track()
    inner = slice(3, len(track.f0) - 3)
    lag_error = np.abs(RATE / track.f0[inner] - RATE / f0)
    assert np.mean(lag_error < 1.0) >= 0.9, np.round(track.f0[inner], 1)
    np.testing.assert_array_equal(track.times, r.times)


def test_track_is_nan_and_unvoiced_where_the_signal_is_silent():
    x = np.concatenate([np.zeros(RATE // 2), harmonic_complex(0.5, 180.0)])
    r = harmex.analyze(with_noise(x, level=0.00015), RATE)
    t = r.track()
    assert t.voiced.dtype == bool
    np.testing.assert_array_equal(t.voiced, np.isfinite(t.f0))
    assert (t.contour[~t.voiced] == -1).all()
    assert not t.voiced[:40].any()
    assert t.voiced[60:95].mean() >= 0.9
    follows = t.contour >= 0
    np.testing.assert_allclose(t.f0[follows], r.contours[follows, t.contour[follows]])
    # A voiced frame that follows no contour was grown at the end of a voiced run.
    beside = np.zeros_like(follows)
    beside[1:] |= follows[:-1]
    beside[:-1] |= follows[1:]
    assert beside[t.voiced & ~follows].all()


def test_analyses_in_threads_at_once_equal_those_made_one_after_the_other():
    signals = [with_noise(harmonic_complex(0.5, f0)) for f0 in (130.0, 210.0)]
    alone = [harmex.analyze(x, RATE) for x in signals]
    together = [None, None]

    def work(i):
        together[i] = harmex.analyze(signals[i], RATE)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(alone, together):
        np.testing.assert_array_equal(a.lags, b.lags)
        np.testing.assert_array_equal(a.masks, b.masks)


def test_the_track_has_a_confidence_per_frame_high_where_voiced(voiced_150):
    _, r = voiced_150
    t = r.track()
    assert t._fields == ("times", "f0", "voiced", "confidence", "contour")
    assert t.confidence.shape == t.f0.shape and t.confidence.dtype == np.float64
    assert ((t.confidence >= 0) & (t.confidence <= 1)).all()
    assert np.median(t.confidence[t.voiced]) > 0.5


def test_an_f0_range_beyond_the_default_widens_the_lags_analysed_and_is_the_tracks_default():
    x = with_noise(harmonic_complex(0.8, 600.0))
    default = harmex.analyze(x, RATE)
    assert default.f0_range == (harmex.FMIN, harmex.FMAX)
    assert not (np.abs(default.track().f0 - 600.0) < 60.0).any()
    wide = harmex.analyze(x, RATE, fmin=harmex.SUPPORTED_FMIN, fmax=harmex.SUPPORTED_FMAX)
    assert wide.f0_range == (50.0, 800.0)
    t = wide.track()
    assert (np.abs(t.f0[10:-5] - 600.0) < 60.0).mean() >= 0.9
    assert wide.lags[wide.lags > 0].min() < 40
    np.testing.assert_array_equal(wide.track(fmax=400).voiced[t.f0 > 400], False)


def test_an_f0_range_keeps_the_track_within_it_and_the_whole_range_is_the_default():
    x = with_noise(harmonic_complex(0.8, 200.0))
    r = harmex.analyze(x, RATE)
    whole = r.track()
    assert whole.voiced[5:-5].mean() >= 0.9
    default = r.track(fmin=harmex.FMIN, fmax=harmex.FMAX)
    np.testing.assert_array_equal(default.f0, whole.f0)
    below = r.track(fmax=150)
    assert not (below.f0 > 150).any()
    assert not below.voiced[whole.voiced & (whole.f0 > 150)].any()
    np.testing.assert_array_equal(below.contour[~below.voiced], -1)
    around = r.track(fmin=150, fmax=250)
    np.testing.assert_array_equal(around.f0, whole.f0)
    np.testing.assert_array_equal(below.confidence, whole.confidence)

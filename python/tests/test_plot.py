"""The picture of an analysis: a cochleagram and masks on a log-Hz axis, and an F0 panel with
every contour in a colour of its own, named in the legend, over the target track."""

import numpy as np
import pytest

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import harmex  # noqa: E402
from harmex.plotting import contour_colours  # noqa: E402
from conftest import RATE, harmonic_complex, with_noise  # noqa: E402


@pytest.fixture(scope="module")
def two_voices():
    x = with_noise(harmonic_complex(0.6, 110.0) + harmonic_complex(0.6, 290.0))
    return x, harmex.analyze(x, RATE)


def test_the_figure_has_three_panels_on_hz_axes_with_a_legend_naming_every_contour(two_voices,
                                                                                  tmp_path):
    x, r = two_voices
    axes = harmex.plot(r, x)
    assert len(axes) == 3
    for ax in axes:
        assert ax.get_yscale() == "log"
    f0 = axes[2]
    contours = r.lags.shape[1]
    labels = [t.get_text() for t in f0.get_legend().get_texts()]
    assert labels == ["target track"] + [f"contour {k}" for k in range(contours)]
    low, high = f0.get_ylim()
    assert low <= 110.0 and high >= 290.0
    # The lines hold the contours' F0 in Hz and the track's, frame by frame.
    lines = f0.get_lines()
    np.testing.assert_array_equal(lines[0].get_ydata(), r.track().f0)
    for k in range(contours):
        np.testing.assert_array_equal(lines[k + 1].get_ydata(), r.contours[:, k])
    axes[0].figure.savefig(tmp_path / "p.png")
    assert (tmp_path / "p.png").stat().st_size > 10000
    plt.close("all")


def test_a_single_axes_gets_the_f0_panel_without_the_signal(two_voices):
    _, r = two_voices
    _, ax = plt.subplots()
    assert harmex.plot(r, None, ax=ax) == [ax]
    assert len(ax.get_lines()) == 1 + r.lags.shape[1]
    plt.close("all")


@pytest.mark.parametrize("count", [1, 8, 10, 20])
def test_contour_colours_are_distinct_up_to_twenty_contours(count):
    colours = contour_colours(count)
    assert len(set(colours)) == count

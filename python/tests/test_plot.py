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


def test_without_the_signal_one_axes_gets_the_f0_panel_and_a_new_figure_two_panels(two_voices):
    _, r = two_voices
    _, ax = plt.subplots()
    assert harmex.plot(r, ax=ax) == [ax]
    assert len(ax.get_lines()) == 1 + r.lags.shape[1]
    axes = harmex.plot(r)
    assert [a.get_title() for a in axes] == ["masks (each unit in its contour's colour)",
                                             "F0 of every contour and the target track"]
    with pytest.raises(ValueError, match="signal is needed for the cochleagram"):
        harmex.plot(r, ax=plt.subplots(3, 1)[1])
    plt.close("all")


@pytest.fixture(scope="module")
def example(source_dir):
    """The bundled example: 20 contours, the longest legend."""
    x, rate = harmex.load(source_dir / "examples" / "mixture.txt")
    return x, harmex.analyze(x, rate)


@pytest.mark.parametrize("how", ["one axes of a plain figure", "the whole figure"])
def test_the_legend_of_twenty_contours_lies_inside_the_figure(example, how):
    x, r = example
    assert r.lags.shape[1] == 20
    if how == "the whole figure":
        f0 = harmex.plot(r, x)[-1]
    else:
        f0 = harmex.plot(r, ax=plt.subplots(figsize=(6, 4))[1])[0]
    figure = f0.figure
    figure.canvas.draw()
    legend = f0.get_legend().get_window_extent()
    frame = figure.bbox
    assert frame.x0 <= legend.x0 and legend.x1 <= frame.x1, (legend, frame)
    assert frame.y0 <= legend.y0 and legend.y1 <= frame.y1, (legend, frame)
    plt.close("all")


@pytest.mark.parametrize("count", [1, 8, 10, 20])
def test_contour_colours_are_distinct_up_to_twenty_contours(count):
    colours = contour_colours(count)
    assert len(set(colours)) == count

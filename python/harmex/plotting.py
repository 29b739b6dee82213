"""Pictures of an analysis with matplotlib, which only this module imports: the rest of the
package works without it."""

import numpy as np

#: F0 axis ticks, Hz.
F0_TICKS = [50, 60, 80, 100, 125, 150, 200, 250, 300, 400]
#: Frequency axis ticks of the cochleagram and mask panels, Hz.
CHANNEL_TICKS = [63, 125, 250, 500, 1000, 2000, 4000, 8000]
#: Levels shown below the loudest unit of the cochleagram, dB.
LEVEL_RANGE_DB = 60.0


def _pyplot():
    try:
        import matplotlib.pyplot as plt
    except ImportError as e:
        raise ImportError("harmex.plot needs matplotlib (Debian: python3-matplotlib)") from e
    return plt


def contour_colours(count):
    """One colour per contour from a qualitative palette (10 colours, 20 beyond 10 contours;
    repeated only beyond 20)."""
    from matplotlib import colormaps
    palette = colormaps["tab10" if count <= 10 else "tab20"].colors
    return [palette[k % len(palette)] for k in range(count)]


def _edges(centres, log=False):
    """Cell edges around increasing centres (geometric midpoints on a log axis)."""
    c = np.log(centres) if log else np.asarray(centres, dtype=float)
    mid = (c[1:] + c[:-1]) / 2
    first = c[0] - (mid[0] - c[0]) if len(c) > 1 else c[0] - 0.5
    last = c[-1] + (c[-1] - mid[-1]) if len(c) > 1 else c[0] + 0.5
    e = np.concatenate([[first], mid, [last]])
    return np.exp(e) if log else e


def _hz_axis(ax, label, ticks):
    """A log-spaced y axis with ticks labelled in Hz."""
    from matplotlib.ticker import FixedLocator, NullLocator, ScalarFormatter
    ax.set_yscale("log")
    ax.yaxis.set_major_locator(FixedLocator(ticks))
    ax.yaxis.set_major_formatter(ScalarFormatter())
    ax.yaxis.set_minor_locator(NullLocator())
    ax.set_ylabel(label)


def draw_cochleagram(ax, result, levels):
    """Channel levels (dB) over time, channels at their centre frequencies on a log-Hz axis."""
    t = _edges(result.times)
    f = _edges(result.channel_frequencies, log=True)
    top = float(np.max(levels))
    mesh = ax.pcolormesh(t, f, levels.T, cmap="gray_r", vmin=top - LEVEL_RANGE_DB, vmax=top,
                         shading="flat")
    _hz_axis(ax, "frequency (Hz)", CHANNEL_TICKS)
    ax.set_title("cochleagram")
    return mesh


def draw_masks(ax, result, colours):
    """Every unit in the colour of the contour whose mask value there is largest and positive."""
    from matplotlib.colors import ListedColormap
    masks = result.masks
    claimed = np.max(masks, axis=0, initial=0.0) > 0 if masks.size else np.zeros(
        (len(result.times), result.channels), dtype=bool)
    owner = np.argmax(masks, axis=0) if masks.size else np.zeros(claimed.shape, dtype=int)
    image = np.ma.masked_where(~claimed, owner)
    t = _edges(result.times)
    f = _edges(result.channel_frequencies, log=True)
    cmap = ListedColormap(colours if colours else ["white"])
    ax.pcolormesh(t, f, image.T, cmap=cmap, vmin=-0.5, vmax=max(len(colours), 1) - 0.5,
                  shading="flat")
    _hz_axis(ax, "frequency (Hz)", CHANNEL_TICKS)
    ax.set_title("masks (each unit in its contour's colour)")


def draw_f0(ax, result, colours):
    """Every contour's F0 in its colour and the target track under them, on a log-Hz axis."""
    track = result.track()
    ax.plot(track.times, track.f0, color="black", alpha=0.25, linewidth=5,
            label="target track")
    for k, colour in enumerate(colours):
        ax.plot(result.times, result.contours[:, k], color=colour, linewidth=1.5,
                label=f"contour {k}")
    voiced = result.contours[np.isfinite(result.contours)]
    low, high = (np.min(voiced), np.max(voiced)) if voiced.size else (100.0, 200.0)
    ax.set_ylim(max(low / 1.15, 45.0), min(high * 1.15, 450.0))
    _hz_axis(ax, "F0 (Hz)", F0_TICKS)
    ax.set_xlabel("time (s)")
    ax.set_title("F0 of every contour and the target track")
    ax.grid(True, which="major", alpha=0.3)
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small",
              ncol=1 if len(colours) <= 12 else 2, frameon=False)


def _make_room_for_the_legend(ax):
    """A figure made without a layout engine gets matplotlib's constrained layout, which keeps
    the legend beside the F0 panel inside the figure."""
    figure = ax.figure
    if figure.get_layout_engine() is None:
        figure.set_layout_engine("constrained")


def plot(result, signal=None, ax=None, scale=None):
    """Draws an analysis; signal (the one analysed, at result.input_rate Hz, with the scale
    given to :func:`harmex.analyze`) is needed for the cochleagram only.

    ax None: a new figure with panels over the same time axis: the cochleagram (channels on a
    log-Hz axis; drawn when signal is given), the masks (each unit in its contour's colour) and
    the F0 panel (every contour's F0 in Hz in its colour with a legend, over the target track).
    ax a single Axes: the F0 panel only. ax a sequence of Axes: three panels into three,
    the masks and the F0 panel into two. Returns the list of Axes drawn. The legend stands
    beside the F0 panel; a figure without a layout engine gets constrained layout, so that
    the legend stays inside it.
    """
    from . import cochleagram
    colours = contour_colours(result.lags.shape[1])
    if ax is not None and not isinstance(ax, (list, tuple, np.ndarray)):
        draw_f0(ax, result, colours)
        _make_room_for_the_legend(ax)
        return [ax]
    if ax is None:
        plt = _pyplot()
        ratios = [3, 2, 3] if signal is not None else [2, 3]
        _, axes = plt.subplots(len(ratios), 1, figsize=(10, 8 if signal is not None else 5.5),
                               sharex=True, gridspec_kw={"height_ratios": ratios},
                               layout="constrained")
        axes = list(axes)
    else:
        axes = list(np.ravel(ax))
        if len(axes) not in (2, 3):
            raise ValueError(f"ax must be one Axes, two or three, not {len(axes)}")
    if len(axes) == 3:
        if signal is None:
            raise ValueError("signal is needed for the cochleagram (the first of three Axes); "
                             "two Axes take the masks and the F0 panel without it")
        draw_cochleagram(axes[0], result, cochleagram(result, signal, scale))
    draw_masks(axes[-2], result, colours)
    draw_f0(axes[-1], result, colours)
    _make_room_for_the_legend(axes[-1])
    return axes

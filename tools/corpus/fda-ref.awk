# Reference lags of an fda recording at the analysis frames: the laryngograph F0 values
# (frame k centred at k * 15 ms) interpolated linearly onto the frame centres (j + 1) * 10 ms,
# voiced only where both neighbouring reference frames are voiced; lag = round(16000 / F0).
# scale multiplies every F0 (default 1): the reference of a copy pitch-shifted by that factor,
# whose time axis is the original's.
# Usage: awk -v frames=N [-v scale=F] -f fda-ref.awk file.f0ref
{ f0[NR - 1] = $1 + 0; n = NR }
END {
  if (scale == "") scale = 1
  for (j = 0; j < frames; j++) {
    k = int(2 * (j + 1) / 3)
    frac = (2 * (j + 1) - 3 * k) / 3
    lag = 0
    if (k + 1 < n && f0[k] > 0 && f0[k + 1] > 0) {
      f = scale * (f0[k] * (1 - frac) + f0[k + 1] * frac)
      lag = int(16000 / f + 0.5)
    }
    print lag
  }
}

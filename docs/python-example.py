import numpy as np
import matplotlib.pyplot as plt
import harmex

signal, rate = harmex.load("examples/mixture.txt")  # or a WAV, FLAC, Ogg, ... file
result = harmex.analyze(signal, rate)  # 128 channels; several threads may analyse at once
times, f0, voiced, contour = result.track()  # one target F0 per frame, NaN where unvoiced
print(result, f"- voiced {voiced.mean():.0%}, median F0 {np.nanmedian(f0):.0f} Hz")
result.to_csv("mixture.csv")  # the table of harmex-export contours
harmex.plot(result, signal)
plt.savefig("docs/python-example.png", dpi=80)

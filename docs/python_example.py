import sys, tempfile
from pathlib import Path
import numpy as np
import matplotlib.pyplot as plt
import harmex

out = Path(sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="harmex-example."))
signal, rate = harmex.load("examples/mixture.txt")  # floats in [-1, 1]; or a WAV, FLAC, ... file
result = harmex.analyze(signal, rate)  # 128 channels; several threads may analyse at once
times, f0, voiced, confidence, contour = result.track()  # F0 in Hz per frame, NaN unvoiced
print(result, f"- voiced {voiced.mean():.0%}, median F0 {np.nanmedian(f0):.0f} Hz")
result.to_csv(out / "mixture.f0.csv", "f0")  # time_s,f0_hz,voiced,confidence
harmex.plot(result, signal)
plt.savefig(out / "python_example.png", dpi=80)

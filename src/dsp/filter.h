// Linear-phase FIR filters designed by the window method, applied to whole signals by FFT
// overlap-save block convolution with the filter's delay removed (output sample n lines up
// with input sample n). Frequencies are normalised to half the sampling rate.
#ifndef HARMEX_DSP_FILTER_H
#define HARMEX_DSP_FILTER_H

/// How the filter order is derived from 3.3 / transition.
enum class filterLengthRule {
  rounded,    ///< single-precision quotient rounded to the nearest integer (harmex)
  truncated,  ///< double-precision quotient truncated (iterative)
};

class filter {
 public:
  /// centre: pass-band centre (<= 0 gives a plain low pass); halfWidth: low-pass cut-off
  /// before the shift to centre; transition fixes the length; sampFreq in Hz.
  /// mode 0: Hamming band pass, 1: its first time derivative, other: second derivative.
  filter(float centre, float halfWidth, float transition, int sampFreq, int mode,
         filterLengthRule lengthRule = filterLengthRule::rounded);
  ~filter();
  filter(const filter&) = delete;
  filter& operator=(const filter&) = delete;

  /// Filters n samples of in into out (distinct buffers of at least n floats). Safe to call
  /// from several threads at once.
  void filtering(const float* in, float* out, int n) const;

  /// New samples per block of the overlap-save convolution, N - L.
  int blockStep() const { return fftLen - order; }
  /// Block b of the overlap-save convolution, in place: re and im (fftLen floats each) hold the
  /// block's inputs, samples blockStep() * b - order + k for k < fftLen (0 outside the signal).
  /// On return re[k] and im[k] for k < blockStep() hold output sample blockStep() * b -
  /// order / 2 + k of the real and of the imaginary input: the taps are real, so the two parts
  /// are filtered independently, and an imaginary input of zeros gives exactly the samples
  /// filtering gives. Safe to call from several threads at once.
  void convolveBlock(float* re, float* im) const;

  /// Designs: write taps 0..order of hRe.
  void hammingBandPass(float centre, float halfWidth);
  void hammingDiffOneBandPass(float centre, float halfWidth);
  void hammingDiffTwoBandPass(float centre, float halfWidth);

  /// Kaiser designs (taps only; the spectrum is not recomputed).
  void kaiserPara(float ripple, float transition);
  void kaiserLowPass(float cutoff);
  void diffKaiserLowPass(float cutoff);

  int sampFreq;  ///< Hz
  int order;     ///< L: taps 0..L, even
  int fftOrder;  ///< log2 of fftLen
  int fftLen;    ///< block length N
  float beta;    ///< Kaiser shape parameter
  float* hRe;    ///< taps, then the real part of their spectrum (fftLen floats)
  float* hIm;    ///< imaginary part of the spectrum
};

#endif

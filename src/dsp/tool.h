// Numeric primitives: radix-2 FFT, Bessel functions, sinc and Hamming kernels with their
// derivatives, the bipolar sigmoid, a zero-crossing period estimate and arg-max/arg-min.
// All take and return single precision; internal double-precision steps are rounded to
// float once at the end.
#ifndef HARMEX_DSP_TOOL_H
#define HARMEX_DSP_TOOL_H

/// In-place complex FFT of 2^m points on separate real/imaginary arrays.
/// sign = 1: forward transform (kernel e^-2pi i kt/n); sign = -1: inverse kernel, unscaled.
void fft(float* re, float* im, int m, float sign);

/// Modified Bessel functions I0 and I1 (polynomial approximations).
float bessi0(float x);
float bessi1(float x);

/// Ideal low-pass kernel of cut-off a (normalised to half the sampling rate), and its first
/// and second derivatives with respect to x (x in samples).
float sinc(float x, float a);
float sincDiffOne(float x, float a);
float sincDiffTwo(float x, float a);

/// Hamming window on [-1, 1] (centre at 0) and its first and second derivatives.
float hamming(float x);
float hammingDiffOne(float x);
float hammingDiffTwo(float x);

/// Bipolar logistic function, equal to tanh(x); values in (-1, 1).
float sigmoid(float x);

/// Half the dominant period of x[0..n-1], in samples, from its zero crossings; 2n when the
/// sequence has at most one crossing.
float zeroCross(const float* x, int n);

/// Index of the largest (smallest) of x[first..last], inclusive; the earliest index wins ties.
int maxPos(const float* x, int first, int last);
int minPos(const float* x, int first, int last);

#endif

// Reads a program's input signal at its sampling rate, on the 16-bit integer scale (far
// below it, the constants that keep the correlogram finite in silence change the results).
#ifndef HARMEX_IO_SIGNAL_INPUT_H
#define HARMEX_IO_SIGNAL_INPUT_H

/// Returns *numSample + 1 floats owned by the caller (delete[]); see readSignalAsciiFloat.
float* readSignal(const char* fileName, int sampFreq, bool normaliseRms, int* numSample);

#endif

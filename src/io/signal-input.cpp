#include "io/signal-input.h"

#include "io/file-util.h"

float* readSignal(const char* fileName, int /*sampFreq*/, bool normaliseRms, int* numSample) {
  return readSignalAsciiFloat(fileName, numSample, normaliseRms);
}

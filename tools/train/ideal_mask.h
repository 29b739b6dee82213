// Ideal binary masks: a time-frequency unit is target-dominated when the energy of the target's
// gammatone response over the frame's 20-ms window exceeds that of the noise's.
#ifndef HARMEX_TOOLS_TRAIN_IDEAL_MASK_H
#define HARMEX_TOOLS_TRAIN_IDEAL_MASK_H

#include <vector>

#include "corpus_data.h"

/// Frames of a signal of numSample samples at 16 kHz (10-ms hop).
int frameCount(int numSample);

/// Energy of every unit, frame-major ([frame * nChan + chan]), of a 16 kHz signal through the
/// harmex filterbank of nChan channels; frame j covers samples 160 j to 160 j + 319.
std::vector<double> unitEnergies(const std::vector<float>& signal, int nChan);

idealMask computeIdealMask(const std::vector<float>& target, const std::vector<float>& noise,
                           int nChan);

#endif

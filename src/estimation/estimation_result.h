// The contours the joint estimation holds, as the result type that the writers and readers
// share.
#ifndef HARMEX_ESTIMATION_ESTIMATION_RESULT_H
#define HARMEX_ESTIMATION_ESTIMATION_RESULT_H

#include <vector>

#include "estimation/voiced_mask.h"
#include "io/result.h"

/// The contours estimation holds for a segment that starts at frame firstFrame of the signal,
/// in the signal's frame numbering, each over the frames from its first to its last voiced
/// one, with its masks at the mask file's precision.
std::vector<resultContour> contoursOf(const voicedMask& estimation, int firstFrame);

#endif

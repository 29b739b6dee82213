// Joint estimation of pitch contours and their masks: per-frame pitch candidates, contours of
// continuous candidates, then up to 50 passes of growth, re-estimation, repair, exclusion of
// contested units, joining and octave-duplicate removal, and a final pruning.
#ifndef HARMEX_ESTIMATION_VOICEDMASK_H
#define HARMEX_ESTIMATION_VOICEDMASK_H

#include "model/pitch.h"

class voicedMask : public pitchMask {
 public:
  explicit voicedMask(featurePara params, analysisSettings settings = analysisSettings());
  ~voicedMask();

  void dtmPitchMask();
  void iterativePitchEst();

  // Initial estimation and contour formation.
  void initPitchEst();
  void convCont(int* track1, mask* masks1, int* track2, mask* masks2);
  void removeDuplicate(int* track1, int* track2);
  void switchCandidate(int* track1, mask* masks1, int* track2, mask* masks2);
  void findContour(int* track, mask* masks);
  int checkPitchCon(float a, float b);
  int checkMaskCon(const float* x, const float* y, int frame);

  // Contour refinement.
  void maskToPitch(int c);
  void reEstimatePitch(int c);
  void checkContour(int c);
  int checkMaskCon2(const float* x, const float* y, int frame);
  void developeContour(int c);
  void reDetermineMask(int c);

  // Mask expansion and contour merging.
  void expandMask(int c);
  void mergeContour();
  int isOverlap(int a, int b);
  int isConnected(int a, int b);

  int useIdealPitch;
  int* idealPitch;         ///< not owned
  int idealPitchLength;    ///< frames covered by idealPitch
};

#endif

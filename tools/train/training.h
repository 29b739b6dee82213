// Training of the three network kinds from extracted units, in dependency order: the
// single-unit networks per channel; then, from their probabilities along the reference
// contours, the multi-unit networks per channel; then the two-candidate networks per lag-ratio
// class from pairs of the reference lag and a competing near-integer-ratio peak.
#ifndef HARMEX_TOOLS_TRAIN_TRAINING_H
#define HARMEX_TOOLS_TRAIN_TRAINING_H

#include <cstdio>
#include <string>
#include <vector>

#include "extract.h"
#include "mlp.h"

/// Prints the time since the first call and what has been done.
void progress(const std::string& what);

struct trainingOptions {
  int iterations = 300;
  double l2 = 1e-4;
  /// Weight of the single-unit negatives of reference-unvoiced frames (at random lags); on the
  /// development set 0.5 gave 2 points more DR10 of the longest contour than 1 or 2.
  double unvoicedWeight = 0.5;
  /// Weight of extra single-unit negatives at twice the reference lag of voiced frames (0: none).
  double subharmonicWeight = 0.0;
  /// Weight of multi-unit negatives along wrong contours: at twice the reference lag of voiced
  /// stretches and at a random lag through unvoiced stretches (0: none).
  double wrongContourWeight = 0.0;
};

struct trainedNetworks {
  std::vector<singleUnitNet> su;  ///< one per channel
  std::vector<multiUnitNet> mu;   ///< one per channel
  twoCandidateNet twoCF[4];       ///< classes 1..3
};

/// Single-unit probabilities at each frame's lag, [frame * nChan + chan]; non-finite inputs
/// give 0.
std::vector<float> unitProbabilities(const utteranceUnits& u, const std::vector<singleUnitNet>& su);
/// The same at each frame's wrong lag (0 where there is none).
std::vector<float> wrongLagProbabilities(const utteranceUnits& u,
                                         const std::vector<singleUnitNet>& su);

/// Single-unit samples of one channel: target-dominated or not at the reference lag of
/// reference-voiced frames, and -1 at the random lag of the other frames.
void addSingleUnitSamples(const utteranceUnits& u, int chan, const trainingOptions& opt,
                          trainingSet& s);
/// Multi-unit samples of one channel along every reference-voiced stretch.
void addMultiUnitSamples(const utteranceUnits& u, const std::vector<float>& prob, int chan,
                         trainingSet& s);
/// Multi-unit negatives of one channel along the wrong-lag contours, with the given weight.
void addWrongContourSamples(const utteranceUnits& u, const std::vector<float>& altProb, int chan,
                            float weight, trainingSet& s);
/// Two-candidate samples of the candidate frames, per class (sets[1..3], inputs diff, lo/300).
void addTwoCandidateSamples(const utteranceUnits& u, const std::vector<singleUnitNet>& su,
                            trainingSet sets[4]);

trainedNetworks trainNetworks(const std::vector<utteranceUnits>& train, int nChan,
                              const trainingOptions& opt, int threads);

struct classFigures {
  double hit = 0, fa = 0;  ///< rate of positives called positive, of negatives called positive
  long pos = 0, neg = 0;
};

struct validationFigures {
  classFigures suVoiced;    ///< single units at the reference lag of voiced frames
  double suUnvoicedFa = 0;  ///< fraction of unvoiced-frame units at random lags called positive
  classFigures mu;          ///< multi-unit mask along the reference contour against the ideal mask
  double muWrongFa = 0;     ///< fraction of units in the mask along wrong-lag contours
  classFigures twoCF[4];    ///< positive: the larger lag is the true one
};

validationFigures validate(const trainedNetworks& nets, const std::vector<utteranceUnits>& dev,
                           int nChan);
void printValidation(std::FILE* f, int nChan, size_t nTrain, size_t nDev,
                     const validationFigures& v);

#endif

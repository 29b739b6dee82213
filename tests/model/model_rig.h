// A pitchMask without loaded networks on a hand-filled feature store, with its probability
// plane and contour store allocated and all weights 0 (every network then outputs 0); tests
// set weights, features and probabilities directly.
#ifndef HARMEX_TESTS_MODEL_MODEL_RIG_H
#define HARMEX_TESTS_MODEL_MODEL_RIG_H

#include <memory>

#include "model/pitch.h"
#include "support/model_fixture.h"

struct modelRig {
  modelRig(int nChan, int numFrame)
      : pm(new pitchMask(hxtest::harmexParams(nChan), hxtest::withoutNetworks())),
        store(new hxtest::featureStore(*pm, numFrame)) {
    pm->newPitchPara();
    for (int c = 0; c < kMaxChannel; ++c) {
      pm->suNet[c] = singleUnitNet{};
      pm->muNet[c] = multiUnitNet{};
    }
    for (twoCandidateNet& n : pm->twoCFNet) n = twoCandidateNet{};
  }
  // Declared in this order so that the store is released before the object that reads it.
  std::unique_ptr<pitchMask> pm;
  std::unique_ptr<hxtest::featureStore> store;
};

#endif

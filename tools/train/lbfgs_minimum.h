// The L-BFGS minimisation the training tools' fits run (liblbfgs), set up in one place: the
// networks, the track selector, the decoder's emission and the track's edge models.
#ifndef HARMEX_TOOLS_TRAIN_LBFGS_MINIMUM_H
#define HARMEX_TOOLS_TRAIN_LBFGS_MINIMUM_H

#include <lbfgs.h>

#include <vector>

/// When a minimisation stops: after `iterations`, or where the gradient's norm is below
/// epsilon times max(1, the parameters' norm), or, with past > 0, where the loss fell by less
/// than delta (relative) over the last `past` iterations.
struct lbfgsStop {
  int iterations;
  double epsilon;
  int past = 0;
  double delta = 0.0;
};

/// The stopping rule of most fits here: gradient, and progress over the last 10 iterations.
constexpr lbfgsStop progressStop(int iterations) { return lbfgsStop{iterations, 1e-6, 10, 1e-7}; }

struct lbfgsMinimum {
  std::vector<double> x;
  double value = 0.0;  ///< the loss at x
  int status = 0;      ///< liblbfgs's return code
};

/// The minimum L-BFGS finds from start for loss (called with instance), under stop.
lbfgsMinimum minimiseByLbfgs(const std::vector<double>& start, const lbfgsStop& stop,
                             lbfgs_evaluate_t loss, void* instance);

#endif

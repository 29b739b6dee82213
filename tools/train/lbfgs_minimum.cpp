/*
 * Runs liblbfgs in place on a copy of the start point, held in a buffer from the library's own
 * allocator, and copies the result out before freeing it.
 */
#include "lbfgs_minimum.h"

#include <algorithm>

lbfgsMinimum minimiseByLbfgs(const std::vector<double>& start, const lbfgsStop& stop,
                             lbfgs_evaluate_t loss, void* instance) {
  const int n = static_cast<int>(start.size());
  lbfgsfloatval_t* x = lbfgs_malloc(n);
  std::copy(start.begin(), start.end(), x);
  lbfgs_parameter_t param;
  lbfgs_parameter_init(&param);
  param.max_iterations = stop.iterations;
  param.epsilon = stop.epsilon;
  // With past at 0 the library's defaults stand, which leave the progress test off.
  if (stop.past > 0) {
    param.past = stop.past;
    param.delta = stop.delta;
  }
  lbfgsMinimum found;
  lbfgsfloatval_t value = 0.0;
  found.status = lbfgs(n, x, &value, loss, nullptr, instance, &param);
  found.value = value;
  found.x.assign(x, x + n);
  lbfgs_free(x);
  return found;
}

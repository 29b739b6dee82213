#include "dsp/filter.h"

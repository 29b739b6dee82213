#include "features/feature.h"

#include "dsp/tool.h"

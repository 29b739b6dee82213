#include "estimation/voicedMask.h"

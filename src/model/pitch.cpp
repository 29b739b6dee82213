#include "model/pitch.h"

#include "periphery/gammaTone.h"

#include "io/file-util.h"

#include "idle_settings.h"
// placeholder until the record operations land

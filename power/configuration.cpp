#include "pwr_manager_tool.h"

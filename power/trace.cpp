#include "pwr_manager_tool.h"

#include "seams.h"

// Traces go nowhere. A test may watch them through the seam; the shipped module never sets it.
void PwrManagerTool::PwrTrace(const char* text) {
    if (const auto observer = ksidle::Seams().traceObserver)
        observer(text != nullptr ? text : "");
}

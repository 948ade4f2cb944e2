#include "configuration_text.h"

#include "configuration.h"
#include "text.h"

namespace ksidle {

std::string RangeText(const ValueRange& range) {
    const std::string lowest = std::to_string(range.lowest);
    if (range.highest == MAXDWORD)
        return lowest + " or more";
    if (range.highest - range.lowest == 1)
        return lowest + " or " + std::to_string(range.highest);
    return lowest + " to " + std::to_string(range.highest);
}

std::string TypeText(DWORD type) {
    const char* name = RegistryTypeName(type);
    return name != nullptr ? name : "value of type " + std::to_string(type);
}

std::string SizeText(DWORD size) {
    return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

std::string RegistryViewText() {
    switch (ConfigurationView()) {
    case RegistryView::Bits64:
        return " (64-bit view)";
    case RegistryView::Bits32:
        return " (32-bit view)";
    case RegistryView::Only:
        break;
    }
    return {};
}

std::string PolicyViewText() {
    return ConfigurationView() == RegistryView::Only ? std::string() : " (64-bit view)";
}

} // namespace ksidle

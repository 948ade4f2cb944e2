#pragma once

#include <windows.h>

// The plug-in's COM class, as the module registers it and every host creates it.

// {868DE3D7-1ED1-4698-AF07-0A4B57662572}
constexpr CLSID CLSID_KsIdlePlugin = {
    0x868DE3D7, 0x1ED1, 0x4698, {0xAF, 0x07, 0x0A, 0x4B, 0x57, 0x66, 0x25, 0x72}};

// The class's description in the registry.
constexpr wchar_t kKsIdlePluginName[] = L"ksidle processor idle plug-in";

# Cross-compile for 32-bit Windows with clang and lld on the MinGW-w64 runtime.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KSIDLE_TRIPLE i686-w64-mingw32)
set(KSIDLE_CLANG_TARGET i686-w64-windows-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/clang-common.cmake)

# What every cross build for Windows shares: libraries and headers of the target only, and Wine
# to run the test binaries (its loader picks the 32- or 64-bit side from the binary).
set(CMAKE_FIND_ROOT_PATH /usr/${KSIDLE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
find_program(KSIDLE_WINE NAMES wine)
if(KSIDLE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KSIDLE_WINE})
endif()

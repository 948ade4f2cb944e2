set(CMAKE_C_COMPILER ${KSIDLE_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KSIDLE_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KSIDLE_TRIPLE}-windres)
include(${CMAKE_CURRENT_LIST_DIR}/windows-cross.cmake)

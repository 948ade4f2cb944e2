# GoogleTest built for the target from the sources of Debian's googletest package.
set(KSIDLE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${KSIDLE_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${KSIDLE_GTEST_SOURCE_DIR} (apt-get install googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# The static runtime, like every other target of the build (CMAKE_MSVC_RUNTIME_LIBRARY). Its
# CMakeLists asks for an old CMake, which would otherwise leave that variable unread.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(CMAKE_POLICY_DEFAULT_CMP0091 NEW)
add_subdirectory(${KSIDLE_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Built once per build tree and only for the test programs: light, like them (TestBuild.cmake).
foreach(_gtest_target gtest gtest_main gmock gmock_main)
    target_compile_options(${_gtest_target} PRIVATE ${KSIDLE_LIGHT_FLAGS})
endforeach()

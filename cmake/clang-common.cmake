# Debian's clang and lld, cross-compiling for Windows on the MinGW-w64 headers and libraries (the
# posix-threads runtime of the MinGW-w64 GCC packages), with MinGW-w64's binutils for archives and
# resources.
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${KSIDLE_CLANG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${KSIDLE_CLANG_TARGET})
set(CMAKE_RC_COMPILER ${KSIDLE_TRIPLE}-windres)
set(CMAKE_AR ${KSIDLE_TRIPLE}-ar)
set(CMAKE_RANLIB ${KSIDLE_TRIPLE}-ranlib)

# clang 14 takes the GCC runtime from <sysroot>/lib/gcc/<triple>/<version> only when <version> reads
# as a version number, which Debian's "12-posix" does not. A sysroot of symbolic links in the
# build tree names it "12"; try_compile projects reuse the one of the main build.
if(NOT KSIDLE_CLANG_SYSROOT)
    set(KSIDLE_CLANG_SYSROOT ${CMAKE_BINARY_DIR}/clang-sysroot)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KSIDLE_CLANG_SYSROOT)
file(GLOB _ksidle_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${KSIDLE_TRIPLE}/*-posix)
list(LENGTH _ksidle_gcc_dirs _ksidle_gcc_count)
if(NOT _ksidle_gcc_count EQUAL 1)
    message(FATAL_ERROR "expected one /usr/lib/gcc/${KSIDLE_TRIPLE}/*-posix folder, found "
                        "'${_ksidle_gcc_dirs}' (apt-get install g++-mingw-w64-x86-64-posix "
                        "g++-mingw-w64-i686-posix)")
endif()
get_filename_component(_ksidle_gcc_version ${_ksidle_gcc_dirs} NAME)
string(REPLACE "-posix" "" _ksidle_gcc_version ${_ksidle_gcc_version})
file(MAKE_DIRECTORY ${KSIDLE_CLANG_SYSROOT}/lib/gcc/${KSIDLE_TRIPLE})
file(CREATE_LINK /usr/${KSIDLE_TRIPLE} ${KSIDLE_CLANG_SYSROOT}/${KSIDLE_TRIPLE} SYMBOLIC)
file(CREATE_LINK ${_ksidle_gcc_dirs}
     ${KSIDLE_CLANG_SYSROOT}/lib/gcc/${KSIDLE_TRIPLE}/${_ksidle_gcc_version} SYMBOLIC)
set(CMAKE_SYSROOT ${KSIDLE_CLANG_SYSROOT})

# lld for every link; -pthread brings in winpthreads, on which the posix-threads libstdc++ and
# libgcc's emulated thread-local storage build.
foreach(_ksidle_kind EXE SHARED MODULE)
    set(CMAKE_${_ksidle_kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread")
endforeach()

# clang hands every folder of LIBRARY_PATH to the linker, ahead of nothing but the sysroot; a
# host library found there breaks the link.
if(DEFINED ENV{LIBRARY_PATH} AND NOT "$ENV{LIBRARY_PATH}" STREQUAL "")
    message(WARNING "LIBRARY_PATH is set ($ENV{LIBRARY_PATH}); clang links from its folders too. "
                    "Unset it if a link picks up a host library.")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/windows-cross.cmake)

# The system headers nearly every source of the module, the tools, the simulated library and the
# benchmark includes, parsed once per build: most of a file's compile time is theirs. Their
# targets keep the build type's flags; the tests have precompiled headers of their own, built
# with their lighter ones.

# ksidle_release_headers_owner(<target>): an object library, built from an empty file, whose
# precompiled header the others reuse; a target of its own so that none of them depends on
# another for it.
function(ksidle_release_headers_owner target)
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp
         CONTENT "// Builds the precompiled header of the project's own code.\n")
    add_library(${target} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
    target_precompile_headers(${target} PRIVATE
        <windows.h> <algorithm> <array> <cstdio> <cstring> <map> <memory> <mutex> <optional>
        <stdexcept> <string> <utility> <vector>)
endfunction()

# ksidle_share_release_headers(<owner> <folder>...): every target defined in these folders, or
# below them, that
# compiles C++ of its own reuses <owner>'s precompiled header. A DLL that compiles sources of its
# own is left out: it defines <target>_EXPORTS, which the header was not built with.
function(ksidle_share_release_headers owner)
    foreach(folder IN LISTS ARGN)
        get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
                continue()
            endif()
            get_target_property(sources ${target} SOURCES)
            list(FILTER sources INCLUDE REGEX "\\.cpp$")
            if(sources)
                target_precompile_headers(${target} REUSE_FROM ${owner})
            endif()
        endforeach()
        get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
        if(subfolders)
            ksidle_share_release_headers(${owner} ${subfolders})
        endif()
    endforeach()
endfunction()

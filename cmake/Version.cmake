# The version resource of every shipped binary, from the one template beside this file, with the
# project's version: what the file's properties, Windows Installer's file versioning and the
# tools' --version show.

set(KSIDLE_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

# The version after the project's (one patch up): the same binaries saying it, in bin/next, are
# what the installer test upgrades to, built only when a package of that version is asked for.
math(EXPR _next_patch "${PROJECT_VERSION_PATCH} + 1")
set(KSIDLE_NEXT_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${_next_patch}
    CACHE INTERNAL "the version of the binaries in bin/next")

# ksidle_versioned_binary(<target> KIND <APP|WINDOWLESS_APP|DLL> FILE <file name>
#                         DESCRIPTION <text> LINK <library>... [SOURCES <source>...]
#                         [LINK_OPTIONS <option>...])
# Links <target> from the libraries (object libraries bring their objects) and the sources with a
# version resource of the project's version. With the tests it also defines <target>_next, linked
# from the same objects with KSIDLE_NEXT_VERSION into bin/next, outside the default build.
function(ksidle_versioned_binary target)
    cmake_parse_arguments(B "" "KIND;FILE;DESCRIPTION" "LINK;SOURCES;LINK_OPTIONS" ${ARGN})
    _ksidle_versioned_binary(${target} ${PROJECT_VERSION} ${KSIDLE_BIN_DIR})
    if(KSIDLE_BUILD_TESTS)
        _ksidle_versioned_binary(${target}_next ${KSIDLE_NEXT_VERSION} ${KSIDLE_BIN_DIR}/next)
        set_target_properties(${target}_next PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endfunction()

# Reads the caller's B_ arguments.
function(_ksidle_versioned_binary target version folder)
    string(REPLACE "." ";" parts ${version})
    list(GET parts 0 KSIDLE_RC_MAJOR)
    list(GET parts 1 KSIDLE_RC_MINOR)
    list(GET parts 2 KSIDLE_RC_PATCH)
    set(KSIDLE_RC_VERSION ${version})
    set(KSIDLE_RC_FILE ${B_FILE})
    set(KSIDLE_RC_DESCRIPTION ${B_DESCRIPTION})
    cmake_path(GET B_FILE STEM name)
    cmake_path(GET B_FILE EXTENSION extension)
    set(KSIDLE_RC_INTERNAL_NAME ${name})
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    if(B_KIND STREQUAL "DLL")
        set(KSIDLE_RC_FILE_TYPE VFT_DLL)
        configure_file(${KSIDLE_VERSION_TEMPLATE} ${rc} @ONLY)
        add_library(${target} SHARED ${B_SOURCES} ${rc})
        # The import library too goes to a folder of each target's own.
        set_target_properties(${target} PROPERTIES
            LIBRARY_OUTPUT_DIRECTORY ${folder}
            RUNTIME_OUTPUT_DIRECTORY ${folder}
            ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target})
    elseif(B_KIND MATCHES "^(APP|WINDOWLESS_APP)$")
        set(KSIDLE_RC_FILE_TYPE VFT_APP)
        configure_file(${KSIDLE_VERSION_TEMPLATE} ${rc} @ONLY)
        add_executable(${target} ${B_SOURCES} ${rc})
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
        if(B_KIND STREQUAL "WINDOWLESS_APP")
            set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
        endif()
    else()
        message(FATAL_ERROR "ksidle_versioned_binary: KIND must be APP, WINDOWLESS_APP or DLL")
    endif()
    target_link_libraries(${target} PRIVATE ${B_LINK})
    target_link_options(${target} PRIVATE ${B_LINK_OPTIONS})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${name}
        PREFIX ""
        SUFFIX ${extension}
        LINKER_LANGUAGE CXX)
endfunction()

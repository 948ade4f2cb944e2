# How the test programs build. Their speed barely matters, their build time does: they compile
# with light optimisation and no debug information, and share one precompiled header. What they
# test, the module, the tools and the simulated library, keeps the flags of the build type.

# -O1 and no debug information, except in a Debug build, which is for debugging them. Later
# options win, so these override the build type's. MSVC keeps its own.
if(MSVC)
    set(KSIDLE_LIGHT_FLAGS "")
else()
    set(_light "$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>")
    set(KSIDLE_LIGHT_FLAGS "$<${_light}:-O1>" "$<${_light}:-g0>")
endif()

# ksidle_light_test_build(): every target of this folder and the folders below it builds light.
function(ksidle_light_test_build)
    add_compile_options(${KSIDLE_LIGHT_FLAGS})
endfunction()

# ksidle_share_precompiled_headers(<gtest owner> <program owner> <folder>): every target defined
# in <folder> or below it reuses a precompiled header: <gtest owner>'s if it links GoogleTest,
# directly or through <gtest owner> or ksidle_test_main, otherwise <program owner>'s if it is a
# program. Both hold only system and GoogleTest headers, so that the project headers a file uses
# still need their includes. (A DLL defines <target>_EXPORTS, which neither was built with.)
function(ksidle_share_precompiled_headers gtest_owner program_owner folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        if(target STREQUAL gtest_owner OR target STREQUAL program_owner)
            continue()
        endif()
        get_target_property(type ${target} TYPE)
        get_target_property(links ${target} LINK_LIBRARIES)
        if(NOT links)
            set(links "")
        endif()
        list(FILTER links INCLUDE
             REGEX "^(GTest::gtest|GTest::gtest_main|${gtest_owner}|ksidle_test_main)$")
        if(links AND NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
            target_precompile_headers(${target} REUSE_FROM ${gtest_owner})
        elseif(type STREQUAL "EXECUTABLE")
            target_precompile_headers(${target} REUSE_FROM ${program_owner})
        endif()
    endforeach()
    get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS folders)
        ksidle_share_precompiled_headers(${gtest_owner} ${program_owner} ${sub})
    endforeach()
endfunction()

# How the test programs build. Their speed barely matters, their build time does: they compile
# with light optimisation and no debug information. What they test, the module, the tools and
# the simulated library, keeps the flags of the build type.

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

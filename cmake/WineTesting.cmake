# Tests run under Wine in a prefix of their own below the build tree, never the user's.
set(KSIDLE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)

add_test(NAME wineprefix_setup
         COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/wineprefix.sh ${KSIDLE_WINEPREFIX})
set_tests_properties(wineprefix_setup PROPERTIES FIXTURES_SETUP wineprefix)

# The simulated power-policy library is loaded by full path first; "n,b" makes Wine honour that
# instead of its own PowrProf.dll. Entries in ENVIRONMENT later in the list win.
set(KSIDLE_TEST_ENVIRONMENT WINEPREFIX=${KSIDLE_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=powrprof=n,b)

# ksidle_add_test(NAME <name> COMMAND <target> [args...] [ENVIRONMENT var=value...])
function(ksidle_add_test)
    cmake_parse_arguments(T "" "NAME" "COMMAND;ENVIRONMENT" ${ARGN})
    add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
    set_tests_properties(${T_NAME} PROPERTIES
        ENVIRONMENT "${KSIDLE_TEST_ENVIRONMENT};${T_ENVIRONMENT}"
        FIXTURES_REQUIRED wineprefix
        TIMEOUT 300)
endfunction()

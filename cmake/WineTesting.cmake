# The tests run under Wine only (sh scripts, Z: paths, Wine's syswow64). A build on Windows, or a
# cross build without Wine, builds them and registers none.
if(CMAKE_CROSSCOMPILING AND KSIDLE_WINE)
    set(KSIDLE_WINE_TESTS ON)
else()
    set(KSIDLE_WINE_TESTS OFF)
    message(STATUS "Tests are built but not registered: they run only under Wine, in a cross build")
endif()

# Tests run under Wine in a prefix of their own below the build tree, never the user's.
set(KSIDLE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)

if(KSIDLE_WINE_TESTS)
    add_test(NAME wineprefix_setup
             COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/wineprefix.sh ${KSIDLE_WINEPREFIX})
    # Every test needs it: first, whatever ctest knows of earlier runs.
    set_tests_properties(wineprefix_setup PROPERTIES FIXTURES_SETUP wineprefix COST 95)
endif()

# The simulated power-policy library is loaded by full path first; "n,b" makes Wine honour that
# instead of its own PowrProf.dll. Wine maps file names through the locale, so it runs under a
# UTF-8 one whatever the caller's is. Entries in ENVIRONMENT later in the list win.
set(KSIDLE_TEST_ENVIRONMENT
    LC_ALL=C.UTF-8 WINEPREFIX=${KSIDLE_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=powrprof=n,b)

# ksidle_add_test(NAME <name> COMMAND <target> [args...] [ENVIRONMENT var=value...])
# Registers nothing where the tests cannot run (KSIDLE_WINE_TESTS off).
function(ksidle_add_test)
    if(NOT KSIDLE_WINE_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "NAME" "COMMAND;ENVIRONMENT" ${ARGN})
    add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
    set_tests_properties(${T_NAME} PROPERTIES
        ENVIRONMENT "${KSIDLE_TEST_ENVIRONMENT};${T_ENVIRONMENT}"
        FIXTURES_REQUIRED wineprefix
        TIMEOUT 300)
    # The programs in the shared prefix share the user's hold journal and its named objects
    # (its lock, its count of give-backs): one beside another would join the other's holds, or
    # read a scheme again at the other's give-back, and make calls that are not its own. They
    # run one at a time; a test in a prefix of its own runs beside them.
    if(NOT T_ENVIRONMENT MATCHES "WINEPREFIX=")
        set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK wineprefix)
    endif()
endfunction()

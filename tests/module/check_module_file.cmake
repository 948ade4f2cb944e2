# Checks the built module's import and export tables:
#   cmake -DOBJDUMP=<objdump> -DMODULE=<ksidle.ax> -P check_module_file.cmake
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()

# The power-policy library is bound at run time, and the runtime is linked in statically.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
    string(TOLOWER "${import}" lower)
    if(lower MATCHES "powrprof|libstdc|libgcc|libwinpthread")
        message(FATAL_ERROR "${MODULE} must not import: ${import}")
    endif()
endforeach()
message(STATUS "imports: ${imports}")

# Exactly the four COM server entry points, by their plain names.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" names "${table}")
list(TRANSFORM names REPLACE "^\\[ *[0-9]+\\] " "")
set(expected DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "exports are '${names}', expected '${expected}'")
endif()

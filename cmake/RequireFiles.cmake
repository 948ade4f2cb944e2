# Fails with a message that says what to build when a file another build makes is missing:
#   cmake -DWHAT=<what needs them> -DBUILD=<how to build them> -DFILES=<file;...> -P RequireFiles.cmake
foreach(file IN LISTS FILES)
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "${WHAT} need ${file}, which is missing: ${BUILD}")
    endif()
endforeach()

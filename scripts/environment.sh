# Sourced by the scripts that build and run: what the builds and Wine need from the environment,
# whatever the caller's is.

# Wine maps file names to the Unix file system through the locale, and with none set, names
# outside ASCII fail. C.UTF-8 is always there on Debian.
export LC_ALL=C.UTF-8
# clang hands every folder of LIBRARY_PATH to the linker, where a host library breaks the link.
unset LIBRARY_PATH

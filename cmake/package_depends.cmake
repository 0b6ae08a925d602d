# Read by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE): the runtime package's
# dependencies, from the shipped binaries by dpkg-shlibdeps, as CPack would find them itself.
# CPack's own search (CPACK_DEBIAN_PACKAGE_SHLIBDEPS) also gives every package with a shared
# library under /usr/lib a postinst and postrm that call ldconfig, which lintian rejects, and
# which the plug-in's folder, outside the linker's paths, has no use for.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
find_program(ZELVARON_SHLIBDEPS dpkg-shlibdeps)
if(NOT ZELVARON_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps (dpkg-dev) is needed to find the package's dependencies")
endif()
set(work "${CPACK_ZELVARON_SHLIBDEPS_DIR}")
file(REMOVE_RECURSE "${work}")
# dpkg-shlibdeps wants the folder of a source package to run in.
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND ${ZELVARON_SHLIBDEPS} --ignore-missing-info -O ${CPACK_ZELVARON_BINARIES}
    WORKING_DIRECTORY "${work}"
    OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${work}")
if(failed OR NOT output MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps on ${CPACK_ZELVARON_BINARIES} failed: ${output}${error}")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")

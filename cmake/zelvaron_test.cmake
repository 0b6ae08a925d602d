# zelvaron_add_test(<name> SOURCES <files...> LIBS <targets...> [SERIAL] [LABELS <labels...>])
#
# Builds one GoogleTest binary with the shared test main, which runs every test in a fresh
# temporary working directory (the diagnostic log is written to the working directory).
# Each test case becomes its own CTest test, so each runs in its own process: process-wide
# state such as the log's first use starts afresh for every case. SERIAL marks tests that use
# the product's fixed ports and must not run alongside each other.
function(zelvaron_add_test name)
    cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE zelvaron_test_main ${ARG_LIBS})
    target_compile_options(${name} PRIVATE ${ZELVARON_TEST_COMPILE_OPTIONS})
    # The ThreadSanitizer run needs only the tests that start threads: the others are left
    # out of the build (the target stays, so that callers may still add to it).
    if(ZELVARON_THREADED_TESTS_ONLY AND NOT "threaded" IN_LIST ARG_LABELS)
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
        return()
    endif()
    set(properties)
    if(ARG_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${properties})
    # Not through PROPERTIES: gtest_discover_tests flattens a list value there, so a second
    # label became a property name and swallowed RUN_SERIAL. The discovered tests file sets
    # ${name}_TESTS, and this file, included after it, labels them all.
    if(ARG_LABELS)
        set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
        file(WRITE "${labels_file}"
            "if(${name}_TESTS)\n"
            "    set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n"
            "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
    endif()
endfunction()

# Tests need line numbers in their failures and stack traces, not optimisation or full debug
# information: -O0 -g1 compiles them in half the time of -O2 -g. The code under test keeps the
# build type's flags.
set(ZELVARON_TEST_COMPILE_OPTIONS -O0 -g1)

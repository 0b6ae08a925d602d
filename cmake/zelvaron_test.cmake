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
    set(properties LABELS "${ARG_LABELS}")
    if(ARG_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${properties})
endfunction()

# Tests need line numbers in their failures and stack traces, not optimisation or full debug
# information: -O0 -g1 compiles them in half the time of -O2 -g. The code under test keeps the
# build type's flags.
set(ZELVARON_TEST_COMPILE_OPTIONS -O0 -g1)

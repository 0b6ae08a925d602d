# cmake -DBUILD_DIR=<build> -DPREFIX=<scratch folder> -DPLUGIN_DIR=<ZELVARON_PLUGIN_DIR>
#       -DPROGRAMS=<the programs in bin/> -DREADELF=<readelf> -P check_install_layout.cmake
#
# Installs the build into a scratch prefix as `cmake --install` would for a server, and checks
# what lands there: each file in its place with its mode, the binaries stripped with a
# .gnu_debuglink to their debug information under lib/debug/.build-id, and the installed test
# host finding the installed library on its own.

cmake_minimum_required(VERSION 3.18)

function(fail)
    string(REPLACE ";" "\n  " text "${ARGN}")
    message(FATAL_ERROR "${text}")
endfunction()

function(run output)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed)
    if(failed)
        fail("failed (${failed}): ${ARGN}\n${out}${err}")
    endif()
    set(${output} "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
run(ignored ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}")

set(library "${PLUGIN_DIR}/libzelvaron_analytics_plugin.so")
if(IS_ABSOLUTE "${PLUGIN_DIR}")
    fail("this check installs into a scratch prefix: configure a relative ZELVARON_PLUGIN_DIR")
endif()
set(expected
    "${library} 644"
    "share/doc/zelvaron-analytics-plugin/README.md 644"
    "share/doc/zelvaron-analytics-plugin/changelog.gz 644"
    "share/doc/zelvaron-analytics-plugin/copyright 644"
    "share/doc/zelvaron-analytics-plugin-dbg/changelog.gz 644"
    "share/doc/zelvaron-analytics-plugin-dbg/copyright 644"
    "share/zelvaron-analytics-plugin/grafana/zelvaron_dashboard.json 644"
    "share/zelvaron-analytics-plugin/prometheus/zelvaron_alerts.yml 644"
    "share/zelvaron-analytics-plugin/samples/README.md 644"
    "share/zelvaron-analytics-plugin/samples/two_cameras.expected.json 644"
    "share/zelvaron-analytics-plugin/samples/two_cameras.jsonl 644")

file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
set(debug_files)
set(others)
foreach(file ${installed})
    if(file MATCHES "^lib/debug/\\.build-id/[0-9a-f][0-9a-f]/[0-9a-f]+\\.debug$")
        list(APPEND debug_files "${file}")
    else()
        list(APPEND others "${file}")
    endif()
endforeach()
list(SORT others)
foreach(program ${PROGRAMS})
    list(APPEND expected "bin/${program} 755" "share/man/man1/${program}.1.gz 644")
endforeach()
set(expected_files)
foreach(entry ${expected})
    string(REPLACE " " ";" entry "${entry}")
    list(GET entry 0 file)
    list(GET entry 1 mode)
    list(APPEND expected_files "${file}")
    if(NOT EXISTS "${PREFIX}/${file}")
        continue()
    endif()
    # stat is not in CMake 3.18's file(); find -perm tells the mode exactly.
    execute_process(COMMAND find "${PREFIX}/${file}" -perm ${mode} OUTPUT_VARIABLE matched)
    if(matched STREQUAL "")
        fail("${file} is not installed with mode ${mode}")
    endif()
endforeach()
list(SORT expected_files)
if(NOT others STREQUAL expected_files)
    fail("installed files:\n  ${others}\nexpected:\n  ${expected_files}")
endif()

# An empty folder (one an earlier link's debug file left) would be shipped and owned all the same.
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${PREFIX}" "${PREFIX}/*")
foreach(entry ${entries})
    if(IS_DIRECTORY "${PREFIX}/${entry}")
        file(GLOB inside "${PREFIX}/${entry}/*")
        if(NOT inside)
            fail("an empty folder is installed: ${entry}")
        endif()
    endif()
endforeach()

# Each binary: no debug information of its own, a build id, and a debug link to the one
# installed debug file named after that id, which holds the debug information.
set(binaries ${library})
foreach(program ${PROGRAMS})
    list(APPEND binaries bin/${program})
endforeach()
list(LENGTH debug_files debug_count)
list(LENGTH binaries binary_count)
if(NOT debug_count EQUAL binary_count)
    fail("expected one debug file for each of the ${binary_count} binaries, found: ${debug_files}")
endif()
foreach(binary ${binaries})
    run(sections "${READELF}" --section-headers --wide "${PREFIX}/${binary}")
    if(sections MATCHES "\\.debug_info" OR sections MATCHES " \\.symtab ")
        fail("${binary} is installed with its symbols or debug information")
    endif()
    run(notes "${READELF}" --notes --wide "${PREFIX}/${binary}")
    if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
        fail("${binary} has no build id")
    endif()
    set(debug_file "lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
    set(debug_name "${CMAKE_MATCH_2}.debug")
    if(NOT debug_file IN_LIST debug_files)
        fail("${binary}: no ${debug_file} among ${debug_files}")
    endif()
    run(link "${READELF}" --string-dump=.gnu_debuglink "${PREFIX}/${binary}")
    if(NOT link MATCHES "${debug_name}")
        fail("${binary} links no ${debug_name}: ${link}")
    endif()
    run(debug_sections "${READELF}" --section-headers --wide "${PREFIX}/${debug_file}")
    if(NOT debug_sections MATCHES "\\.debug_info")
        fail("${debug_file} holds no debug information")
    endif()
endforeach()

# Without --plugin the installed host loads the installed library.
execute_process(COMMAND "${PREFIX}/bin/zelvaron-host" --manifests
    OUTPUT_VARIABLE manifests ERROR_VARIABLE err RESULT_VARIABLE failed)
if(failed OR NOT manifests MATCHES "\"id\": \"zelvaron.plugin\""
        OR NOT err MATCHES "loaded ${PREFIX}/${library} ")
    fail("the installed zelvaron-host --manifests (${failed}) printed:\n${manifests}${err}")
endif()
file(REMOVE_RECURSE "${PREFIX}")

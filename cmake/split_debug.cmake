# cmake -DINPUT=<built file> -DSTAGE=<folder> -DOBJCOPY=<objcopy> -DREADELF=<readelf>
#       -P split_debug.cmake
#
# Makes what gets installed of one built binary: <STAGE>/<name>, stripped of its symbols and
# debug information and linked by .gnu_debuglink to <STAGE>/debug/.build-id/xx/yyyy.debug,
# which holds them. That is the layout gdb and the debuginfod tools look in under
# /usr/lib/debug, wherever the binary itself is installed. The build tree's binary stays whole
# for the tests and the debugger.

cmake_minimum_required(VERSION 3.18)

foreach(variable INPUT STAGE OBJCOPY READELF)
    if(NOT ${variable})
        message(FATAL_ERROR "split_debug.cmake needs -D${variable}=...")
    endif()
endforeach()

get_filename_component(name "${INPUT}" NAME)
execute_process(COMMAND "${READELF}" --notes --wide "${INPUT}"
    OUTPUT_VARIABLE notes RESULT_VARIABLE failed)
if(failed OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${INPUT} has no build id (it is linked with --build-id)")
endif()
set(id_head "${CMAKE_MATCH_1}")
set(debug_dir "${STAGE}/debug/.build-id/${id_head}")
set(debug_name "${CMAKE_MATCH_2}.debug")

# The debug file of the previous link, and its folder once empty, would otherwise be installed
# beside the new one.
set(id_file "${STAGE}/${name}.build-id")
if(EXISTS "${id_file}")
    file(READ "${id_file}" previous)
    if(NOT previous STREQUAL "${id_head}/${debug_name}")
        file(REMOVE "${STAGE}/debug/.build-id/${previous}")
        get_filename_component(previous_dir "${STAGE}/debug/.build-id/${previous}" DIRECTORY)
        file(GLOB left "${previous_dir}/*")
        if(NOT left)
            file(REMOVE_RECURSE "${previous_dir}")
        endif()
    endif()
endif()

file(MAKE_DIRECTORY "${debug_dir}")
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed WORKING_DIRECTORY "${debug_dir}")
    if(failed)
        message(FATAL_ERROR "failed: ${ARGN}")
    endif()
endfunction()
run("${OBJCOPY}" --only-keep-debug --compress-debug-sections "${INPUT}" "${debug_name}")
run("${OBJCOPY}" --strip-all "${INPUT}" "${STAGE}/${name}.tmp")
# Run beside the debug file: objcopy records its name and checksum.
run("${OBJCOPY}" --add-gnu-debuglink=${debug_name} "${STAGE}/${name}.tmp")
file(RENAME "${STAGE}/${name}.tmp" "${STAGE}/${name}")
file(WRITE "${id_file}" "${id_head}/${debug_name}")

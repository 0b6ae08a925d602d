# cmake -DPROGRAM=<built program> -DINCLUDE=<its .h2m> -DVERSION=<version> -DOUTPUT=<name.1.gz>
#       -DHELP2MAN=<help2man> -DGZIP=<gzip> -P manual_page.cmake
#
# A program's manual page, made by help2man from its --help and the page's own parts in the
# .h2m file (its NAME line, FILES, SEE ALSO), compressed as Debian wants it: gzip -9 without a
# name or time stamp, so that the same text gives the same file.

cmake_minimum_required(VERSION 3.18)

get_filename_component(name "${PROGRAM}" NAME)
get_filename_component(work "${OUTPUT}" DIRECTORY)
set(work "${work}/${name}.help2man")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
# help2man reads the synopsis from a line that begins "Usage:"; a program that writes
# "usage:" gets it read all the same. It runs the program by the name the page is for.
file(WRITE "${work}/${name}"
    "#!/bin/sh\n\"${PROGRAM}\" \"$@\" | sed '1s/^usage:/Usage:/'\n")
execute_process(COMMAND chmod 755 "${work}/${name}")
execute_process(
    COMMAND "${HELP2MAN}" --no-info --version-string=${VERSION} --include=${INCLUDE}
        --output=${work}/${name}.1 ${work}/${name}
    RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
    message(FATAL_ERROR "help2man could not make the page of ${name}: ${error}")
endif()
execute_process(COMMAND "${GZIP}" -9 --no-name --force "${work}/${name}.1" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "gzip failed on ${work}/${name}.1")
endif()
file(RENAME "${work}/${name}.1.gz" "${OUTPUT}")
file(REMOVE_RECURSE "${work}")

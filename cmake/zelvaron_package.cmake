# What a server machine gets: install rules for the plug-in library and the tools, and the
# Debian packages CPack makes of them (`make package`, or `cmake --build build --target package`):
#
#   zelvaron-analytics-plugin_<version>_amd64.deb       the library, the tools and their manual
#                                                       pages, the sample, the alerting rules
#                                                       and the dashboard
#   zelvaron-analytics-plugin-dbg_<version>_amd64.deb   their debug information
#
# both in <build>/packages/. The installed binaries are stripped; each carries a .gnu_debuglink
# to its debug file under /usr/lib/debug/.build-id/, which only the -dbg package installs.
# Included at the end of the top-level CMakeLists.txt, once the targets exist.

set(ZELVARON_PLUGIN_DIR "lib/zelvaron-analytics-plugin" CACHE STRING
    "Folder of the installed plug-in library: relative to the install prefix, or absolute")
# The package installs under /usr; cmake --install keeps CMake's own default (/usr/local).
set(ZELVARON_PACKAGE_PREFIX "/usr")

# The programs the package ships, each in bin/ with a manual page made from its --help and
# packaging/man/<program>.h2m.
set(zelvaron_programs zelvaron-host zelvaron-publish zelvaron-capture)
set(zelvaron_installed_targets zelvaron_analytics_plugin ${zelvaron_programs})
set(zelvaron_stage "${CMAKE_BINARY_DIR}/stage")

# A server may have loaded a C++ runtime of its own, older or newer, before it loads us: the
# plug-in carries its own inside, where the export map keeps it private. The tools do the same
# so that they run on the oldest system the library supports. Sanitizer builds keep the shared
# runtime their interceptors expect.
# Of the runtime linked in, what nothing reaches is dropped: a third of the library's size.
if(ZELVARON_STATIC_CXX_RUNTIME)
    foreach(target ${zelvaron_installed_targets})
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
    endforeach()
endif()

find_program(ZELVARON_READELF NAMES readelf)
if(NOT CMAKE_OBJCOPY OR NOT ZELVARON_READELF)
    message(FATAL_ERROR "objcopy and readelf (binutils) are needed to install the binaries")
endif()
set(zelvaron_staged_files)
foreach(target ${zelvaron_installed_targets})
    target_link_options(${target} PRIVATE -Wl,--build-id)
    if(target STREQUAL zelvaron_analytics_plugin)
        set(file_name lib${target}.so)
    else()
        set(file_name ${target})
    endif()
    add_custom_command(OUTPUT ${zelvaron_stage}/${file_name}
        COMMAND ${CMAKE_COMMAND} -DINPUT=$<TARGET_FILE:${target}> -DSTAGE=${zelvaron_stage}
            -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${ZELVARON_READELF}
            -P ${PROJECT_SOURCE_DIR}/cmake/split_debug.cmake
        DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/split_debug.cmake
        COMMENT "Stripping ${file_name}, its debug information apart"
        VERBATIM)
    list(APPEND zelvaron_staged_files ${zelvaron_stage}/${file_name})
endforeach()
add_custom_target(zelvaron_stage ALL DEPENDS ${zelvaron_staged_files})

# The installed test host finds the installed library without --plugin: the folder is given
# relative to its own (bin is directly under the prefix), so any prefix works.
if(IS_ABSOLUTE "${ZELVARON_PLUGIN_DIR}")
    set(zelvaron_plugin_dir_from_bin "${ZELVARON_PLUGIN_DIR}")
else()
    set(zelvaron_plugin_dir_from_bin "../${ZELVARON_PLUGIN_DIR}")
endif()
# Without /proc the executable's own folder is unknown: then the folders the package and
# this build's install prefix put the library in are looked in.
if(IS_ABSOLUTE "${ZELVARON_PLUGIN_DIR}")
    set(zelvaron_plugin_folders "${ZELVARON_PLUGIN_DIR}")
else()
    set(zelvaron_plugin_folders "${ZELVARON_PACKAGE_PREFIX}/${ZELVARON_PLUGIN_DIR}")
    if(NOT CMAKE_INSTALL_PREFIX STREQUAL ZELVARON_PACKAGE_PREFIX)
        string(APPEND zelvaron_plugin_folders ":${CMAKE_INSTALL_PREFIX}/${ZELVARON_PLUGIN_DIR}")
    endif()
endif()
set_property(SOURCE ${PROJECT_SOURCE_DIR}/host/plugin_library.cpp TARGET_DIRECTORY zelvaron_host
    APPEND PROPERTY
    COMPILE_DEFINITIONS ZELVARON_INSTALLED_PLUGIN_DIR="${zelvaron_plugin_dir_from_bin}"
        ZELVARON_INSTALLED_PLUGIN_FOLDERS="${zelvaron_plugin_folders}")

# A shared library needs no execute bit (Debian installs them 0644); the tools do.
install(FILES ${zelvaron_stage}/libzelvaron_analytics_plugin.so
    DESTINATION ${ZELVARON_PLUGIN_DIR} COMPONENT runtime)
foreach(program ${zelvaron_programs})
    install(PROGRAMS ${zelvaron_stage}/${program} DESTINATION bin COMPONENT runtime)
endforeach()

# The manual pages, from the programs' --help (cmake/manual_page.cmake).
find_program(ZELVARON_HELP2MAN NAMES help2man)
find_program(ZELVARON_GZIP NAMES gzip)
if(NOT ZELVARON_HELP2MAN OR NOT ZELVARON_GZIP)
    message(FATAL_ERROR "help2man and gzip are needed for the manual pages (scripts/bootstrap.sh "
        "installs them: make setup)")
endif()
set(zelvaron_manual_pages)
foreach(program ${zelvaron_programs})
    set(include ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m)
    if(NOT EXISTS ${include})
        message(FATAL_ERROR "${program} has no ${include}: its manual page's NAME line and "
            "SEE ALSO (help2man's include format)")
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DINCLUDE=${include}
            -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page} -DHELP2MAN=${ZELVARON_HELP2MAN}
            -DGZIP=${ZELVARON_GZIP} -P ${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake
        DEPENDS ${program} ${include} ${PROJECT_SOURCE_DIR}/cmake/manual_page.cmake
        COMMENT "Making the manual page of ${program}"
        VERBATIM)
    list(APPEND zelvaron_manual_pages ${page})
endforeach()
install(FILES ${zelvaron_manual_pages} DESTINATION share/man/man1 COMPONENT runtime)

# Each package's copyright file and changelog, where Debian looks for them. The changelog names
# the version it ships: the project's.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^zelvaron-analytics-plugin \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog begins with \"${changelog_top}\": its first "
        "entry must be the project's version ${PROJECT_VERSION}")
endif()
set(zelvaron_changelog ${CMAKE_BINARY_DIR}/package-doc/changelog.gz)
add_custom_command(OUTPUT ${zelvaron_changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package-doc
    COMMAND ${ZELVARON_GZIP} -9 --no-name --stdout ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
        > ${zelvaron_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
    COMMENT "Compressing the package's changelog")
add_custom_target(zelvaron_package_docs ALL DEPENDS ${zelvaron_manual_pages} ${zelvaron_changelog})
foreach(component runtime debug)
    if(component STREQUAL runtime)
        set(doc_dir share/doc/zelvaron-analytics-plugin)
    else()
        set(doc_dir share/doc/zelvaron-analytics-plugin-dbg)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${zelvaron_changelog}
        DESTINATION ${doc_dir} COMPONENT ${component})
endforeach()
# The recording and its figures: a replay of it on the server machine checks the whole path.
install(FILES
        ${PROJECT_SOURCE_DIR}/samples/two_cameras.jsonl
        ${PROJECT_SOURCE_DIR}/samples/two_cameras.expected.json
        ${PROJECT_SOURCE_DIR}/samples/README.md
    DESTINATION share/zelvaron-analytics-plugin/samples COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION share/doc/zelvaron-analytics-plugin COMPONENT runtime)
# Ready for a site's monitoring: the alerting rules for Prometheus and a dashboard for Grafana
# (README, "Alerts and a dashboard"), both checked by the tests in packaging/.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/prometheus/zelvaron_alerts.yml
    DESTINATION share/zelvaron-analytics-plugin/prometheus COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/grafana/zelvaron_dashboard.json
    DESTINATION share/zelvaron-analytics-plugin/grafana COMPONENT runtime)
install(DIRECTORY ${zelvaron_stage}/debug/ DESTINATION lib/debug COMPONENT debug)

# Cheap enough for every run: the layout above, installed into a scratch folder.
add_test(NAME install_layout COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
    -DPREFIX=${CMAKE_BINARY_DIR}/install-layout-check -DPLUGIN_DIR=${ZELVARON_PLUGIN_DIR}
    "-DPROGRAMS=${zelvaron_programs}"
    -DREADELF=${ZELVARON_READELF} -P ${PROJECT_SOURCE_DIR}/cmake/check_install_layout.cmake)

# The package on fresh Debian 11 and 12 roots (scripts/prove-install.sh): minutes long, and it
# needs root, debootstrap and Debian's mirror, so only where asked for.
option(ZELVARON_INSTALL_PROOF "Add the installation proof to the tests" OFF)
if(ZELVARON_INSTALL_PROOF)
    add_test(NAME install_proof COMMAND ${PROJECT_SOURCE_DIR}/scripts/prove-install.sh)
    set_tests_properties(install_proof PROPERTIES
        SKIP_RETURN_CODE 77 TIMEOUT 3600 RUN_SERIAL TRUE LABELS proof)
endif()

if(ZELVARON_PORTABLE)
    # What the portable build is for: nothing it ships needs more than the oldest supported
    # systems have.
    add_test(NAME symbol_versions_within_floor
        COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-symbol-versions.sh ${zelvaron_staged_files})
    # The package may depend only on libraries both supported Debian releases have under the
    # same name: simdjson's differs, so it must be compiled in.
    if(TARGET simdjson::simdjson)
        get_target_property(simdjson_type simdjson::simdjson TYPE)
        if(NOT simdjson_type STREQUAL STATIC_LIBRARY)
            message(FATAL_ERROR "the portable build links simdjson statically; found "
                "${simdjson_type} (give CMAKE_PREFIX_PATH the static build first)")
        endif()
    endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvaron-analytics-plugin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Zelvaron)
set(CPACK_PACKAGE_CONTACT "Zelvaron <support@zelvaron.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZELVARON_PACKAGE_PREFIX})
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_STRIP_FILES OFF) # Done above, keeping the debug information.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime debug)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read from the binaries by dpkg-shlibdeps when cpack runs
# (cmake/package_depends.cmake): libc6 and libzmq5, the C++ runtime only in a build that links
# it dynamically, and in a development build Debian's shared simdjson. libzmq's own
# records ask for less than the 4.3 the plug-in is built against; every system with the glibc
# floor has 4.3 or newer.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_ZELVARON_BINARIES ${zelvaron_staged_files})
set(CPACK_ZELVARON_SHLIBDEPS_DIR ${CMAKE_BINARY_DIR}/package-shlibdeps)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_depends.cmake)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zelvaron-analytics-plugin)
set(CPACK_DEBIAN_RUNTIME_FILE_NAME zelvaron-analytics-plugin_${PROJECT_VERSION}_amd64.deb)
# The first line of a description is the package's summary; Debian keeps it under 80
# characters, and every line of the rest too.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "Analytics plug-in for a video-management server, fed over ZeroMQ
The plug-in library turns the JSON messages an outside video-analytics server
publishes over ZeroMQ into the server's object tracks and analytics events, one
device agent per camera. Includes zelvaron-host (an installation check and test
host), zelvaron-publish (a stand-in analytics server), zelvaron-capture (which
records what the server receives, for a replay), a recording to replay through
the plug-in, Prometheus alerting rules and a Grafana dashboard.")
set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME zelvaron-analytics-plugin-dbg)
set(CPACK_DEBIAN_DEBUG_FILE_NAME zelvaron-analytics-plugin-dbg_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DEBUG_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "zelvaron-analytics-plugin (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEBUG_DESCRIPTION
    "Debug information of the Zelvaron analytics plug-in and its tools
Found by gdb through the binaries' build ids.")
include(CPack)

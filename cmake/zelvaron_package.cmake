# What a server machine gets: install rules for the plug-in library and the three tools, and the
# Debian packages CPack makes of them (`make package`, or `cmake --build build --target package`):
#
#   zelvaron-analytics-plugin_<version>_amd64.deb       the library, the tools, the sample
#   zelvaron-analytics-plugin-dbg_<version>_amd64.deb   their debug information
#
# both in <build>/packages/. The installed binaries are stripped; each carries a .gnu_debuglink
# to its debug file under /usr/lib/debug/.build-id/, which only the -dbg package installs.
# Included at the end of the top-level CMakeLists.txt, once the targets exist.

set(ZELVARON_PLUGIN_DIR "lib/zelvaron-analytics-plugin" CACHE STRING
    "Folder of the installed plug-in library: relative to the install prefix, or absolute")
# The package installs under /usr; cmake --install keeps CMake's own default (/usr/local).
set(ZELVARON_PACKAGE_PREFIX "/usr")

set(zelvaron_installed_targets zelvaron_analytics_plugin zelvaron-host zelvaron-publish
    zelvaron-capture)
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
install(PROGRAMS ${zelvaron_stage}/zelvaron-host ${zelvaron_stage}/zelvaron-publish
        ${zelvaron_stage}/zelvaron-capture
    DESTINATION bin COMPONENT runtime)
# The recording and its figures: a replay of it on the server machine checks the whole path.
install(FILES
        ${PROJECT_SOURCE_DIR}/samples/two_cameras.jsonl
        ${PROJECT_SOURCE_DIR}/samples/two_cameras.expected.json
        ${PROJECT_SOURCE_DIR}/samples/README.md
    DESTINATION share/zelvaron-analytics-plugin/samples COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION share/doc/zelvaron-analytics-plugin COMPONENT runtime)
install(DIRECTORY ${zelvaron_stage}/debug/ DESTINATION lib/debug COMPONENT debug)

# Cheap enough for every run: the layout above, installed into a scratch folder.
add_test(NAME install_layout COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
    -DPREFIX=${CMAKE_BINARY_DIR}/install-layout-check -DPLUGIN_DIR=${ZELVARON_PLUGIN_DIR}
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
# The dependencies are read from the binaries by dpkg-shlibdeps: libc6 and libzmq5, and the
# C++ runtime only in a build that links it dynamically. libzmq's own records ask for less than
# the 4.3 the plug-in is built against; every system with the glibc floor has 4.3 or newer.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zelvaron-analytics-plugin)
set(CPACK_DEBIAN_RUNTIME_FILE_NAME zelvaron-analytics-plugin_${PROJECT_VERSION}_amd64.deb)
# The first line of a description is the package's summary.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "Analytics plug-in for a video-management server, fed by a ZeroMQ analytics server
The plug-in library turns the JSON messages an outside video-analytics server publishes over
ZeroMQ into the server's object tracks and analytics events, one device agent per camera.
Includes zelvaron-host (an installation check and test host), zelvaron-publish (a stand-in
analytics server), zelvaron-capture (records what the server receives, for a replay) and a
recording to replay through the plug-in.")
set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME zelvaron-analytics-plugin-dbg)
set(CPACK_DEBIAN_DEBUG_FILE_NAME zelvaron-analytics-plugin-dbg_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DEBUG_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "zelvaron-analytics-plugin (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEBUG_DESCRIPTION
    "Debug information of the Zelvaron analytics plug-in and its tools
Found by gdb through the binaries' build ids.")
include(CPack)

# The Windows build made on Linux with cmake/toolchain-mingw64.cmake: its tests
# run under Wine, and GoogleTest is built from Debian's sources with the cross
# compiler (the host's libgtest is a Linux library).

# Each build folder has a Wine prefix of its own, so nothing is shared with the
# user's ~/.wine or with another build.
set(ZIDOVIZEZ_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env WINEPREFIX=${ZIDOVIZEZ_WINEPREFIX} ${PROJECT_SOURCE_DIR}/scripts/wine-run)
endif()
# The window's tests keep the X display they run on (scripts/headless).
set(ZIDOVIZEZ_WINE_DISPLAY_EMULATOR
    ${CMAKE_COMMAND} -E env WINEPREFIX=${ZIDOVIZEZ_WINEPREFIX} ${PROJECT_SOURCE_DIR}/scripts/wine-run --display)
# List the tests when they run, not when they are built: building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

if(ZIDOVIZEZ_BUILD_TESTS)
    set(ZIDOVIZEZ_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
    if(NOT EXISTS ${ZIDOVIZEZ_GOOGLETEST_SOURCE}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest sources not found in ${ZIDOVIZEZ_GOOGLETEST_SOURCE} (Debian package googletest)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(${ZIDOVIZEZ_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # find_package(GTest) anywhere in the project finds these targets rather
    # than searching the cross root, which has no GoogleTest.
    file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake [=[
foreach(name gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${name})
        add_library(GTest::${name} ALIAS ${name})
    endif()
endforeach()
if(NOT TARGET GTest::GTest)
    add_library(GTest::GTest ALIAS gtest)
    add_library(GTest::Main ALIAS gtest_main)
endif()
set(GTest_FOUND TRUE)
set(GTEST_FOUND TRUE)
]=])
    file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config-version.cmake [=[
set(PACKAGE_VERSION 1.12.1)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
]=])
endif()

# Header-only libraries from Debian (nlohmann/json, CLI11) serve the Windows
# build too. Only each one's own folder goes on the include path: the host's
# /usr/include as a whole would put Linux's C headers before mingw-w64's.
# find_package(PACKAGE) then finds TARGET with those headers.
function(zidovizez_host_headers package target folder header version)
    string(TOUPPER ${package} variable)
    set(ZIDOVIZEZ_${variable}_HEADERS ${folder} CACHE PATH "${package} headers for the Windows build")
    set(folder ${ZIDOVIZEZ_${variable}_HEADERS})
    if(NOT EXISTS ${folder}/${header})
        return()
    endif()
    get_filename_component(name ${folder} NAME)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-headers)
    file(CREATE_LINK ${folder} ${CMAKE_BINARY_DIR}/host-headers/${name} SYMBOLIC)
    file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${package}-config.cmake "
if(NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/host-headers)
endif()
set(${package}_FOUND TRUE)
")
    file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${package}-config-version.cmake
         "set(PACKAGE_VERSION ${version})\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
endfunction()
zidovizez_host_headers(nlohmann_json nlohmann_json::nlohmann_json /usr/include/nlohmann json.hpp 3.11.2)
zidovizez_host_headers(cli11 CLI11::CLI11 /usr/include/CLI CLI.hpp 2.1.2)

include(${CMAKE_CURRENT_LIST_DIR}/windows-resources.cmake)

# wxWidgets for Windows lives outside the cross root (scripts/build-wxmsw's
# cache, found through -DwxWidgets_CONFIG_EXECUTABLE=.../bin/wx-config): its
# folder becomes a root too, so its headers and libraries are found there.
if(wxWidgets_CONFIG_EXECUTABLE)
    get_filename_component(ZIDOVIZEZ_WX_PREFIX "${wxWidgets_CONFIG_EXECUTABLE}" DIRECTORY)
    get_filename_component(ZIDOVIZEZ_WX_PREFIX "${ZIDOVIZEZ_WX_PREFIX}" DIRECTORY)
    list(APPEND CMAKE_FIND_ROOT_PATH ${ZIDOVIZEZ_WX_PREFIX})
    # The cache's folder differs from machine to machine (and root's from a
    # user's): the toolkit's headers, quoted in its assertion messages, are
    # named from a fixed prefix instead, as the source and build folders are.
    if(ZIDOVIZEZ_RELEASE_FLAGS)
        add_compile_options("$<${optimised}:-ffile-prefix-map=${ZIDOVIZEZ_WX_PREFIX}=wxmsw>")
    endif()
endif()

# SQLite for Windows (scripts/build-sqlite-windows's cache), found through
# pkg-config like Debian's libsqlite3 on Linux: its folder's pkgconfig is the
# only one pkg-config reads, so no Linux library is ever taken for it.
set(ZIDOVIZEZ_SQLITE_WINDOWS "" CACHE PATH "SQLite for Windows (scripts/build-sqlite-windows prints it)")
if(NOT ZIDOVIZEZ_SQLITE_WINDOWS)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-sqlite-windows
                    OUTPUT_VARIABLE sqlite_windows OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "SQLite for Windows could not be built (scripts/build-sqlite-windows)")
    endif()
    set(ZIDOVIZEZ_SQLITE_WINDOWS ${sqlite_windows} CACHE PATH "SQLite for Windows (scripts/build-sqlite-windows prints it)" FORCE)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${ZIDOVIZEZ_SQLITE_WINDOWS})
# Its header's folder is named from a fixed prefix, as the toolkit's is.
if(ZIDOVIZEZ_RELEASE_FLAGS)
    add_compile_options("$<${optimised}:-ffile-prefix-map=${ZIDOVIZEZ_SQLITE_WINDOWS}=sqlite-windows>")
endif()
set(ENV{PKG_CONFIG_LIBDIR} ${ZIDOVIZEZ_SQLITE_WINDOWS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

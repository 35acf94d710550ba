# Release builds: hardened as Debian hardens its own packages, and
# reproducible (two builds of one commit, in any folders, give the same bytes).
# Included from the top-level CMakeLists.txt before any target is defined.
#
# Optimised configurations only (Release, RelWithDebInfo, MinSizeRel):
# _FORTIFY_SOURCE needs the optimiser, and a Debug build is for the debugger.
# The sanitizer and fuzzer builds keep their own flags.

set(harden_by_default ON)
if(ZIDOVIZEZ_SANITIZE OR ZIDOVIZEZ_FUZZ)
    set(harden_by_default OFF)
endif()
option(ZIDOVIZEZ_RELEASE_FLAGS
       "Harden optimised builds (Linux: Debian's dpkg-buildflags; Windows: ASLR, DEP) and make them reproducible"
       ${harden_by_default})
set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")

if(NOT ZIDOVIZEZ_RELEASE_FLAGS)
    return()
endif()

# Source and build folders leave no trace in the objects (debug information,
# the toolkit's assertion messages), so the folder a build is made in does not
# change its bytes.
add_compile_options("$<${optimised}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>")
if(NOT PROJECT_BINARY_DIR STREQUAL PROJECT_SOURCE_DIR)
    # After the source folder's map: the last match wins when one is inside the other.
    add_compile_options("$<${optimised}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
endif()

if(WIN32)
    # Address-space layout randomisation with 64-bit (high-entropy) addresses,
    # which needs a relocatable image (relocations kept), and DEP. The image
    # carries no build time, so a rebuild gives the same file.
    add_link_options("LINKER:--dynamicbase,--high-entropy-va,--nxcompat,--no-insert-timestamp")
    return()
endif()

if(NOT UNIX OR APPLE)
    return()
endif()

# PIE whatever the compiler's default.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Debian's hardening flags, from dpkg-buildflags where it exists (so a newer
# Debian's additions come along); the build type keeps choosing -O and -g.
find_program(ZIDOVIZEZ_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(ZIDOVIZEZ_DPKG_BUILDFLAGS)
set(compile_flags "")
set(link_flags "")
set(dpkg_features "")
if(ZIDOVIZEZ_DPKG_BUILDFLAGS)
    foreach(variable CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                                ${ZIDOVIZEZ_DPKG_BUILDFLAGS} --get ${variable}
                        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed")
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        # The prefix maps above cover the build folder too.
        list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9sgz]?|f(file|debug|macro)-prefix-map=.*)$")
        if(variable STREQUAL LDFLAGS)
            list(APPEND link_flags ${flags})
        else()
            list(APPEND compile_flags ${flags})
        endif()
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${ZIDOVIZEZ_DPKG_BUILDFLAGS} --query-features hardening
                    OUTPUT_VARIABLE dpkg_features)
    set(origin "from dpkg-buildflags")
else()
    # Elsewhere, the same set as Debian 12's dpkg-buildflags with hardening=+all.
    set(compile_flags -Wdate-time -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
    set(link_flags -Wl,-z,relro -Wl,-z,now)
    set(origin "(no dpkg-buildflags here)")
endif()
# Debian 12's dpkg-buildflags leaves these two to the compiler's default,
# which does not turn them on; later versions give them as "stackclash" and
# "branch".
include(CheckCXXCompilerFlag)
foreach(feature_flag "stackclash:-fstack-clash-protection" "branch:-fcf-protection")
    string(REPLACE ":" ";" feature_flag "${feature_flag}")
    list(GET feature_flag 0 feature)
    list(GET feature_flag 1 flag)
    if(NOT dpkg_features MATCHES "Feature: ${feature}\nEnabled: yes")
        string(MAKE_C_IDENTIFIER "ZIDOVIZEZ_HAS${flag}" supported)
        check_cxx_compiler_flag(${flag} ${supported})
        if(${supported})
            list(APPEND compile_flags ${flag})
        endif()
    endif()
endforeach()

list(JOIN compile_flags " " shown)
list(JOIN link_flags " " shown_link)
message(STATUS "Hardening flags ${origin}: ${shown} ${shown_link}")
foreach(flag IN LISTS compile_flags)
    add_compile_options("$<${optimised}:${flag}>")
endforeach()
foreach(flag IN LISTS link_flags)
    add_link_options("$<${optimised}:${flag}>")
endforeach()

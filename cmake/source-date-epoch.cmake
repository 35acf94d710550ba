# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE). The packages'
# files and archive headers carry the time of the commit built rather than the
# time of the build, so two builds of one commit give the same bytes: that
# time goes to SOURCE_DATE_EPOCH, which cpack honours, unless the caller set
# it. A source tree that is no git checkout takes its changelog's date.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
endif()
set(epoch "")
find_program(git git)
if(git)
    # Only the checkout's own history: a copy of the sources inside another
    # repository's folder must not take that repository's latest commit.
    execute_process(COMMAND ${git} -C "${CPACK_ZIDOVIZEZ_SOURCE_DIR}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(REAL_PATH "${CPACK_ZIDOVIZEZ_SOURCE_DIR}" source)
    if(top STREQUAL source)
        execute_process(COMMAND ${git} -C "${CPACK_ZIDOVIZEZ_SOURCE_DIR}" log -1 --format=%ct
                        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_ZIDOVIZEZ_SOURCE_DIR}/res/linux/deb/changelog" -S Timestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
else()
    message(WARNING "No commit time or changelog date found: the package carries the build's time")
endif()

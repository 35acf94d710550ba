# The Windows release: an archive (`cpack -G ZIP` in the build folder) and,
# when the window is built, an installer (target `installer`, Debian's nsis).
# The programs link the compiler's runtime statically, so both hold everything
# they need.
if(TARGET zidovizez)
    zidovizez_windows_resources(zidovizez zidovizez.rc)
    install(TARGETS zidovizez RUNTIME DESTINATION bin)
    # The window looks for its catalogues in locale/ beside itself.
    install(DIRECTORY ${ZIDOVIZEZ_LOCALE_DIR}/ DESTINATION bin/locale)
endif()
if(TARGET zidovizez-cli)
    zidovizez_windows_resources(zidovizez-cli zidovizez-cli.rc)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zidovizez)
set(CPACK_PACKAGE_VENDOR "The Zidovizez developers")
set(CPACK_PACKAGE_FILE_NAME zidovizez-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Without the debugging information the build type keeps.
set(CPACK_STRIP_FILES ON)
include(CPack)

find_program(ZIDOVIZEZ_MAKENSIS makensis)
if(TARGET zidovizez AND TARGET zidovizez-cli AND ZIDOVIZEZ_MAKENSIS)
    set(stage ${PROJECT_BINARY_DIR}/installer-stage)
    set(setup ${PROJECT_BINARY_DIR}/zidovizez-${PROJECT_VERSION}-setup.exe)
    add_custom_command(OUTPUT ${setup}
        COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${PROJECT_BINARY_DIR} -DSTAGE=${stage} -DSOURCE=${PROJECT_SOURCE_DIR}
                -DMAKENSIS=${ZIDOVIZEZ_MAKENSIS} -DVERSION=${PROJECT_VERSION} -DOUTFILE=${setup}
                -P ${PROJECT_SOURCE_DIR}/cmake/make-installer.cmake
        DEPENDS zidovizez zidovizez-cli translations ${PROJECT_SOURCE_DIR}/res/windows/installer.nsi
                ${PROJECT_SOURCE_DIR}/cmake/make-installer.cmake
                ${PROJECT_SOURCE_DIR}/res/windows/zidovizez.ico ${PROJECT_SOURCE_DIR}/LICENSE
        COMMENT "Windows installer zidovizez-${PROJECT_VERSION}-setup.exe"
        VERBATIM)
    add_custom_target(installer ALL DEPENDS ${setup})
endif()

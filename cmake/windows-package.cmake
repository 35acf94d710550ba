# The Windows release archive: `cpack -G ZIP` in the build folder. The
# executables link the compiler's runtime statically, so the archive holds
# everything they need and nothing has to be installed on the machine.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zidovizez)
set(CPACK_PACKAGE_VENDOR "Zidovizez")
set(CPACK_PACKAGE_FILE_NAME zidovizez-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Without the debugging information the build type keeps.
set(CPACK_STRIP_FILES ON)
include(CPack)

# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DZIDOVIZEZ_BUILD_GUI=OFF
# The posix-threads flavour of the compiler, because GoogleTest and the C++
# thread library need it; its winpthread is linked in like the rest of the
# runtime, so the programs run on Windows with nothing installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZIDOVIZEZ_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZIDOVIZEZ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZIDOVIZEZ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZIDOVIZEZ_MINGW_TRIPLET}-windres)

# Headers and libraries from mingw-w64 only (its windows.h, setupapi.h,
# hidsdi.h and import libraries); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZIDOVIZEZ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked statically: the executables import
# only DLLs that every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

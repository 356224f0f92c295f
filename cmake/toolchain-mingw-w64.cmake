# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake
# The modules come out as NAME.mexw64.  Tests run as Windows programs through Wine when it is
# installed (Debian: wine64 and wine), which CMake then uses as the emulator through
# wine-run.sh; without Wine the tests are not built.  MINGW_PREFIX picks another compiler
# (default x86_64-w64-mingw32, the POSIX-threads build when installed).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triple of the MinGW-w64 tools")

# The POSIX-threads build first: its C++ runtime has std::thread and friends; the modules
# link it statically either way.
find_program(_mingw_cxx NAMES ${MINGW_PREFIX}-g++-posix ${MINGW_PREFIX}-g++)
find_program(_mingw_cc NAMES ${MINGW_PREFIX}-gcc-posix ${MINGW_PREFIX}-gcc)
if(NOT _mingw_cxx OR NOT _mingw_cc)
  message(FATAL_ERROR "${MINGW_PREFIX}-g++ not found (Debian: g++-mingw-w64-x86-64-posix)")
endif()
set(CMAKE_C_COMPILER ${_mingw_cc})
set(CMAKE_CXX_COMPILER ${_mingw_cxx})
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
find_program(CMAKE_DLLTOOL NAMES ${MINGW_PREFIX}-dlltool)
find_program(CMAKE_OBJDUMP NAMES ${MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Nothing built here needs a MinGW runtime DLL beside it: libgcc, libstdc++ and winpthread go
# into every DLL and program, which then import only Windows' own DLLs (and the host's).  A
# DLL without an export list exports its own functions but none of the runtime's, which
# would otherwise clash with the runtime linked into whatever links the DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# (Not --exclude-libs,ALL: CMake hands a DLL's own objects to the linker as an archive.)
set(_mingw_runtime_libs libgcc.a:libgcc_eh.a:libstdc++.a:libwinpthread.a:libpthread.a:libmingw32.a:libmingwex.a)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,${_mingw_runtime_libs}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,${_mingw_runtime_libs}")

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(_wine NAMES wine wine64)
  if(_wine)
    # Through wine-run.sh, which starts again a program that Wine ended before it printed.
    set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${_wine})
  endif()
endif()

# add_mex_module(NAME SOURCES...) builds NAME.mexa64 (NAME.mexw64 for Windows; see below and
# MexWindows.cmake): a shared library that exports
# mexFunction alone under the version node MEX and links the host's libmx and libmex --
# MATLAB's own when CMake finds an installation (FindMatlab; point it at one with
# -DMatlab_ROOT_DIR=...), the bundled stand-in otherwise, or always with -DDP_MATLAB=OFF.
#
# Either way a module records libmx.so and libmex.so by name only and carries no search path:
# MATLAB has both loaded before it opens a module, and so has the stand-in loader, whichever
# libraries the module was linked against.

#
# For Windows (cross-built with MinGW-w64, toolchain-mingw-w64.cmake) a module is a DLL
# named NAME.mexw64 that exports mexFunction alone (mexFunction.def) and imports libmx.dll
# and libmex.dll through import libraries made from host/mex_abi.h, whatever host runs it;
# the GCC runtime is linked in.

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/MexWindows.cmake)

  function(add_mex_module name)
    add_library(${name} MODULE ${ARGN} ${MEX_WINDOWS_EXPORTS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE dp_options ${MEX_HOST_IMPORT_LIBRARIES})
    target_link_options(${name} PRIVATE -static -Wl,--no-undefined)
    set_target_properties(${name} PROPERTIES
      PREFIX ""
      SUFFIX ".mexw64"
      LIBRARY_OUTPUT_DIRECTORY ${MEX_OUTPUT_DIR}
      LINK_DEPENDS "${MEX_HOST_IMPORT_LIBRARIES}")
    set_property(GLOBAL APPEND PROPERTY MEX_MODULES ${name})
  endfunction()
  return()
endif()

option(DP_MATLAB "Link the MEX modules against MATLAB's libmx and libmex when MATLAB is found" ON)
set(MEX_HOST_LIBRARIES mx mex)
set(MEX_HOST_LINK_OPTIONS)
if(DP_MATLAB)
  # MX is found unconditionally since CMake 3.14; MEX is part of every MATLAB (not the MCR).
  find_package(Matlab QUIET)
endif()
if(DP_MATLAB AND Matlab_FOUND AND Matlab_MX_LIBRARY AND Matlab_MEX_LIBRARY)
  message(STATUS "MEX modules link MATLAB's libraries: ${Matlab_MX_LIBRARY} ${Matlab_MEX_LIBRARY}")
  set(MEX_HOST_LIBRARIES ${Matlab_MX_LIBRARY} ${Matlab_MEX_LIBRARY})
  # libmx and libmex need MATLAB's other libraries, which lie beside them; let the linker
  # find those there (-rpath-link adds nothing to the module).
  get_filename_component(_mex_matlab_libdir "${Matlab_MX_LIBRARY}" DIRECTORY)
  set(MEX_HOST_LINK_OPTIONS "-Wl,-rpath-link,${_mex_matlab_libdir}")
else()
  message(STATUS "MEX modules link the bundled stand-in libmx and libmex (no MATLAB found, or DP_MATLAB=OFF)")
endif()

set(MEX_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/mexFunction.map)

# glibc before 2.34 has pthread_create and pthread_join in libpthread.so.0, not in libc; a
# module bound to those functions' first versions (platform/threads.cpp) loads there only
# if it lists libpthread.so.0.  Newer glibc keeps libpthread.so.0 as an empty library and
# --as-needed would drop it, so it is listed whatever the module uses.  Every module lists
# it: MATLAB and Octave are threaded programs and have it loaded already, so it costs nothing,
# and a module that starts using threads cannot be left without it (nothing on a new glibc
# would notice; module_abi checks that a module calling pthread_create lists it).  A C
# library without such a file (musl) has the functions in libc.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LINK_OPTIONS "-Wl,--no-as-needed;-l:libpthread.so.0")
check_cxx_source_compiles("int main() { return 0; }" MEX_HAVE_LIBPTHREAD_SO0)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
set(MEX_THREAD_LINK_OPTIONS)
if(MEX_HAVE_LIBPTHREAD_SO0)
  set(MEX_THREAD_LINK_OPTIONS -Wl,--no-as-needed -l:libpthread.so.0)
endif()

function(add_mex_module name)
  add_library(${name} MODULE ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE dp_options ${MEX_HOST_LIBRARIES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".mexa64"
    LIBRARY_OUTPUT_DIRECTORY ${MEX_OUTPUT_DIR}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    # The host has libmx and libmex loaded already; a module carries no search path.
    SKIP_BUILD_RPATH ON
    LINK_DEPENDS ${MEX_VERSION_SCRIPT})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${MEX_VERSION_SCRIPT}
    -Wl,--no-undefined
    ${MEX_THREAD_LINK_OPTIONS}
    -Wl,--as-needed
    ${MEX_HOST_LINK_OPTIONS})
  set_property(GLOBAL APPEND PROPERTY MEX_MODULES ${name})
endfunction()

# Windows (MinGW-w64) side of add_mex_module, included by Mex.cmake.
#
# A Windows module imports the host functions from libmx.dll and libmex.dll, the names of
# MATLAB's own libraries, which MATLAB has loaded before it opens a module.  The import
# libraries that the modules link are made here, at configure time, from host/mex_abi.h:
# every function it declares whose name starts with mx belongs to libmx, with mex to libmex
# (mexFunction excepted: that is the module's own export, named by mexFunction.def).  So the
# header is the one list of host functions; nothing of MATLAB's is used, and a function added
# there is importable once CMake runs again.
#
# Sets MEX_HOST_IMPORT_LIBRARIES (the two import libraries), MEX_HOST_DEF_FILES (the .def
# files they were made from) and MEX_WINDOWS_EXPORTS (the modules' export list).

set(_mex_abi_header ${PROJECT_SOURCE_DIR}/host/mex_abi.h)
set(_mex_import_dir ${CMAKE_BINARY_DIR}/host)
set(MEX_WINDOWS_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/mexFunction.def)

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES ${MINGW_PREFIX}-dlltool dlltool)
endif()
if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "dlltool not found: it makes the import libraries of libmx.dll and libmex.dll")
endif()

set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_mex_abi_header})
file(READ ${_mex_abi_header} _mex_abi)
# Comments out first, so that a function named in one is not taken for a declaration.
string(REGEX REPLACE "//[^\n]*" "" _mex_abi "${_mex_abi}")
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" _mex_abi "${_mex_abi}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t\n*]+(mx|mex)[A-Za-z0-9_]*[ \t\n]*\\(" _mex_decls "${_mex_abi}")

set(_mex_functions_mx)
set(_mex_functions_mex)
foreach(_d IN LISTS _mex_decls)
  string(REGEX MATCH "(mx|mex)[A-Za-z0-9_]*[ \t\n]*\\($" _f "${_d}")
  string(REGEX REPLACE "[ \t\n]*\\($" "" _f "${_f}")
  if(_f STREQUAL "mexFunction")
    continue()
  elseif(_f MATCHES "^mex")
    list(APPEND _mex_functions_mex ${_f})
  else()
    list(APPEND _mex_functions_mx ${_f})
  endif()
endforeach()
list(REMOVE_DUPLICATES _mex_functions_mx)
list(REMOVE_DUPLICATES _mex_functions_mex)
if(NOT _mex_functions_mx OR NOT _mex_functions_mex)
  message(FATAL_ERROR "found no mx or no mex function declared in ${_mex_abi_header}")
endif()

set(MEX_HOST_IMPORT_LIBRARIES)
set(MEX_HOST_DEF_FILES)
file(MAKE_DIRECTORY ${_mex_import_dir})
foreach(_lib mx mex)
  set(_def "LIBRARY lib${_lib}.dll\nEXPORTS\n")
  foreach(_f IN LISTS _mex_functions_${_lib})
    string(APPEND _def "  ${_f}\n")
  endforeach()
  set(_def_file ${_mex_import_dir}/lib${_lib}.def)
  set(_import_lib ${_mex_import_dir}/lib${_lib}.dll.a)
  # Rewritten only when the list changes, so that an unchanged list relinks nothing.
  file(WRITE ${_def_file}.new "${_def}")
  configure_file(${_def_file}.new ${_def_file} COPYONLY)
  if(NOT EXISTS ${_import_lib} OR ${_def_file} IS_NEWER_THAN ${_import_lib})
    execute_process(
      COMMAND ${CMAKE_DLLTOOL} --input-def ${_def_file} --dllname lib${_lib}.dll
              --output-lib ${_import_lib}
      RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "dlltool could not make ${_import_lib}: ${_err}")
    endif()
  endif()
  list(APPEND MEX_HOST_IMPORT_LIBRARIES ${_import_lib})
  list(APPEND MEX_HOST_DEF_FILES ${_def_file})
endforeach()
string(REPLACE ";" " " _mx_list "${_mex_functions_mx}")
string(REPLACE ";" " " _mex_list "${_mex_functions_mex}")
message(STATUS "Windows modules import from libmx.dll: ${_mx_list}")
message(STATUS "Windows modules import from libmex.dll: ${_mex_list}")

# Programs and DLLs (the stand-in libmx.dll and libmex.dll, the tests) share one folder, where
# Windows looks first for the DLLs a program needs.
if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# module_pe: every Windows module that add_mex_module built exports mexFunction alone,
# imports only the host's libmx.dll and libmex.dll (and from them only the functions of the
# lists made from host/mex_abi.h) and Windows' own DLLs, and makes no aligned wide vector
# move to memory.  objdump reads the files, so no Windows is needed.
set(_pe_check ${CMAKE_CURRENT_SOURCE_DIR}/check_module_pe.sh)
set(DP_OBJDUMP ${CMAKE_OBJDUMP})
if(NOT DP_OBJDUMP)
  find_program(DP_OBJDUMP NAMES ${MINGW_PREFIX}-objdump objdump REQUIRED)
endif()
set(_pe_defs)
foreach(_def IN LISTS MEX_HOST_DEF_FILES)
  list(APPEND _pe_defs --host-def ${_def})
endforeach()
get_property(_mex_modules GLOBAL PROPERTY MEX_MODULES)
set(_mex_files)
foreach(_m IN LISTS _mex_modules)
  list(APPEND _mex_files $<TARGET_FILE:${_m}>)
endforeach()
add_test(NAME module_pe COMMAND bash ${_pe_check} --objdump ${DP_OBJDUMP} ${_pe_defs} ${_mex_files})

# module_pe_catches: the checker run on a module with one fault of every kind it looks for
# (an extra export, an extra DLL, a libmx.dll function the lists lack, an aligned ymm store).
# It must name each fault.
set(_fx ${CMAKE_CURRENT_BINARY_DIR}/pe_fixture)
file(MAKE_DIRECTORY ${_fx})
file(WRITE ${_fx}/libmx.def "LIBRARY libmx.dll\nEXPORTS\n  mxFixtureUnlisted\n")
execute_process(
  COMMAND ${CMAKE_DLLTOOL} --input-def ${_fx}/libmx.def --dllname libmx.dll --output-lib ${_fx}/libmx.dll.a
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "dlltool could not make the import library of the module_pe fixture")
endif()
add_library(pe_fixture_dep SHARED abi_fixture.cpp)
target_compile_definitions(pe_fixture_dep PRIVATE ABI_FIXTURE_DEP)
target_link_libraries(pe_fixture_dep PRIVATE dp_options)
set_target_properties(pe_fixture_dep PROPERTIES OUTPUT_NAME abi_fixture_dep RUNTIME_OUTPUT_DIRECTORY ${_fx})
add_library(pe_fixture MODULE abi_fixture.cpp)
target_compile_definitions(pe_fixture PRIVATE ABI_FIXTURE_WINDOWS)
target_link_libraries(pe_fixture PRIVATE dp_options pe_fixture_dep ${_fx}/libmx.dll.a)
set_target_properties(pe_fixture PROPERTIES PREFIX "" SUFFIX ".mexw64" LIBRARY_OUTPUT_DIRECTORY ${_fx})
add_test(NAME module_pe_catches
  COMMAND bash ${_pe_check} --objdump ${DP_OBJDUMP} ${_pe_defs} $<TARGET_FILE:pe_fixture>)
set_tests_properties(module_pe_catches PROPERTIES
  PASS_REGULAR_EXPRESSION
    "exports fixtureExtra.*has 2 exports in its address table.*imports libabi_fixture_dep\\.dll.*imports mxFixtureUnlisted from libmx\\.dll, which is not a listed host function.*has 1 aligned 256/512-bit vector moves"
  FAIL_REGULAR_EXPRESSION "does not export mexFunction|imports (KERNEL32|msvcrt)")

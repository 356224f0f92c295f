# The deformpool module called through the stand-in host, and the stand-in itself.
dp_add_test(deformpool_module_test deformpool_module_test.cpp LIBS mexloader dt platform)
add_dependencies(deformpool_module_test deformpool)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  # qemu-user cannot start threads in a forked child of a threaded process.
  target_compile_definitions(deformpool_module_test PRIVATE DP_TESTS_EMULATED)
endif()
dp_add_test(deformpool_batch_test deformpool_batch_test.cpp LIBS mexloader platform)
add_dependencies(deformpool_batch_test deformpool_batch deformpool)

# standin_probe.mexa64: a module that misbehaves on request, so that the stand-in's
# bookkeeping is seen to catch what the module tests rely on it to catch.  Not a MEX module
# of the project (add_mex_module would ship and check it), only a fixture.
add_library(standin_probe MODULE standin_probe.cpp)
target_include_directories(standin_probe PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(standin_probe PRIVATE dp_options mx mex)
set(_probe_suffix .mexa64)
if(WIN32)
  set(_probe_suffix .mexw64)
endif()
set_target_properties(standin_probe PROPERTIES PREFIX "" SUFFIX ${_probe_suffix}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/probe SKIP_BUILD_RPATH ON)
dp_add_test(standin_test standin_test.cpp LIBS mexloader)
target_compile_definitions(standin_test PRIVATE PROBE_DIR="${CMAKE_CURRENT_BINARY_DIR}/probe")
add_dependencies(standin_test standin_probe deformpool)

# module_abi: every module that add_mex_module built (MEX_MODULES is complete here: the tests
# are added after every module directory) exports mexFunction alone under MEX and needs
# nothing MATLAB's runtime lacks.  A sanitizer build needs the sanitizer runtime, so the
# check does not apply there and reports itself skipped.  Windows modules are not ELF files;
# windows.cmake checks them.
if(NOT WIN32)
set(_abi_check ${CMAKE_CURRENT_SOURCE_DIR}/check_module_abi.sh)
set(DP_READELF ${CMAKE_READELF})
if(NOT DP_READELF)
  find_program(DP_READELF readelf REQUIRED)
endif()
get_property(_mex_modules GLOBAL PROPERTY MEX_MODULES)
set(_mex_files)
foreach(_m IN LISTS _mex_modules)
  list(APPEND _mex_files $<TARGET_FILE:${_m}>)
endforeach()
set(_abi_skip)
if(DP_SANITIZE OR DP_FUZZ)
  set(_abi_skip --skip "sanitizer build: the modules need the sanitizer runtime")
endif()
add_test(NAME module_abi
  COMMAND bash ${_abi_check} --readelf ${DP_READELF} ${_abi_skip} ${_mex_files})
set_tests_properties(module_abi PROPERTIES SKIP_RETURN_CODE 77)

# module_abi_catches: the checker run on a module with one fault of every kind it looks for
# (an extra export under an extra node, an extra library carrying a version too new next to
# one that is old enough only when compared number by number, a RUNPATH, a thread started
# without libpthread.so.0 listed).  It must name each
# fault and must not flag GLIBCXX_3.4.9.
if(NOT (DP_SANITIZE OR DP_FUZZ))
  set(_fx ${CMAKE_CURRENT_BINARY_DIR}/abi_fixture)
  file(WRITE ${_fx}/dep.map "GLIBCXX_3.4.9 { global: fixtureOld; };\n"
                            "GLIBCXX_3.4.100 { global: fixtureNew; local: *; };\n")
  file(WRITE ${_fx}/module.map "MEX { global: mexFunction; local: *; };\n"
                               "EXTRA { global: fixtureExtra; };\n")
  add_library(abi_fixture_dep SHARED abi_fixture.cpp)
  target_link_libraries(abi_fixture_dep PRIVATE dp_options)
  target_compile_definitions(abi_fixture_dep PRIVATE ABI_FIXTURE_DEP)
  target_link_options(abi_fixture_dep PRIVATE -Wl,--version-script=${_fx}/dep.map)
  set_target_properties(abi_fixture_dep PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${_fx})
  add_library(abi_fixture MODULE abi_fixture.cpp)
  target_link_libraries(abi_fixture PRIVATE dp_options abi_fixture_dep)
  target_link_options(abi_fixture PRIVATE -Wl,--version-script=${_fx}/module.map)
  set_target_properties(abi_fixture PROPERTIES PREFIX "" SUFFIX ".mexa64"
    LIBRARY_OUTPUT_DIRECTORY ${_fx} BUILD_RPATH ${_fx})
  add_test(NAME module_abi_catches
    COMMAND bash ${_abi_check} --readelf ${DP_READELF} $<TARGET_FILE:abi_fixture>)
  set_tests_properties(module_abi_catches PROPERTIES
    PASS_REGULAR_EXPRESSION
      "exports fixtureExtra@@EXTRA.*defines version node EXTRA.*needs version GLIBCXX_3\\.4\\.100 from libabi_fixture_dep\\.so.*needs library libabi_fixture_dep\\.so.*has RUNPATH.*calls pthread_create but does not list libpthread\\.so\\.0"
    FAIL_REGULAR_EXPRESSION "GLIBCXX_3\\.4\\.9 |does not export mexFunction")
endif()
endif()

# The README's main job: the example pools its map through deformpool.mexa64 and prints it.
add_test(NAME pool_example COMMAND pool_example)
set_tests_properties(pool_example PROPERTIES
  PASS_REGULAR_EXPRESSION "score \\(row, column\\) <- child \\(row, column\\)\n +4\\.00<-\\(2,2\\)")

# The build recipes of README.md and docs/building.md, run as they stand there
# (tests/readme_recipe.sh extracts each from the fenced block after its "<!-- checked: NAME -->"
# line), so that the commands a user copies cannot drift from the sources and the build.  The
# hand builds make their own copy of the modules with mkoctfile, as oct-files or MEX files (the
# MATLAB recipe through tests/matlab_mex/mex.m, a stand-in for MATLAB's mex), and run the
# MATLAB-language tests on it; the README's CMake recipe runs its Octave commands on this build.
set(_dp_readme_skip 77)
function(_dp_add_readme_test name doc recipe)
  set(test readme.${name})
  if(NOT (OCTAVE_MEX_FOUND AND OCTAVE_CLI_EXECUTABLE))
    add_test(NAME ${test} COMMAND sh -c
      "echo 'skipped: ${OCTAVE_TESTS_OFF}'; exit ${_dp_readme_skip}")
  elseif(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
    add_test(NAME ${test} COMMAND sh -c
      "echo 'the recipes build the x86-64 vector passes: skipped on ${CMAKE_SYSTEM_PROCESSOR}'; exit ${_dp_readme_skip}")
  else()
    add_test(NAME ${test}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readme_recipe.sh ${PROJECT_SOURCE_DIR}/${doc}
              ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/readme/${name}
              ${OCTAVE_CLI_EXECUTABLE} ${recipe} ${ARGN})
    set_tests_properties(${test} PROPERTIES TIMEOUT 900)
  endif()
  set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE ${_dp_readme_skip}
                                          LABELS "matlab;readme")
endfunction()

_dp_add_readme_test(matlab_mex docs/building.md matlab-mex)
_dp_add_readme_test(octave_octfile docs/building.md octave-octfile)
_dp_add_readme_test(octave_mkoctfile docs/building.md octave-mkoctfile)
_dp_add_readme_test(octave_mex docs/building.md octave-mex)
_dp_add_readme_test(octave_cmake README.md octave-cmake ${CMAKE_BINARY_DIR})

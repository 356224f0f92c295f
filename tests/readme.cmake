# README.md's Octave recipes, run as they stand there (tests/readme_recipe.sh extracts each
# from the fenced block after its "<!-- checked: NAME -->" line), so that the commands a user
# copies cannot drift from the sources and the build.  Each builds its own copy of the
# modules with mkoctfile, as oct-files or MEX files (the MATLAB recipe through
# tests/matlab_mex/mex.m, a stand-in for MATLAB's mex), and runs the MATLAB-language tests on it.
set(_dp_readme_skip 77)
function(_dp_add_readme_test name recipe)
  set(test readme.${name})
  if(NOT (OCTAVE_MEX_FOUND AND OCTAVE_CLI_EXECUTABLE))
    add_test(NAME ${test} COMMAND sh -c
      "echo 'skipped: ${OCTAVE_TESTS_OFF}'; exit ${_dp_readme_skip}")
  elseif(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
    add_test(NAME ${test} COMMAND sh -c
      "echo 'the README recipes build the x86-64 vector passes: skipped on ${CMAKE_SYSTEM_PROCESSOR}'; exit ${_dp_readme_skip}")
  else()
    add_test(NAME ${test}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readme_recipe.sh ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/readme/${name}
              ${OCTAVE_CLI_EXECUTABLE} ${recipe} ${ARGN})
    set_tests_properties(${test} PROPERTIES TIMEOUT 900)
  endif()
  set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE ${_dp_readme_skip}
                                          LABELS "matlab;readme")
endfunction()

_dp_add_readme_test(matlab_mex matlab-mex)
_dp_add_readme_test(octave_octfile octave-octfile)
_dp_add_readme_test(octave_mkoctfile octave-mkoctfile)
_dp_add_readme_test(octave_mex octave-mex)
_dp_add_readme_test(octave_cmake octave-cmake ${CMAKE_BINARY_DIR})

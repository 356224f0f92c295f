# MATLAB-language tests (tests/matlab/test_MODULE.m), run under octave-cli against both Octave
# builds: the MEX files in ${OCTAVE_MEX_DIR} (matlab.MODULE) and the oct-files in
# ${OCTAVE_OCT_DIR} (octfile.MODULE).  The same files run under MATLAB's runtests.  Without
# Octave each test is still listed and reported as skipped.
file(GLOB _dp_matlab_tests RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/matlab
     ${CMAKE_CURRENT_SOURCE_DIR}/matlab/test_*.m)
set(_dp_matlab_skip 77)

# A test run under octave-cli with the modules of `moduleDir` on the path.
function(_dp_add_octave_test name moduleDir script)
  if(OCTAVE_MEX_FOUND AND OCTAVE_CLI_EXECUTABLE)
    # Judged by the exit status alone: an uncaught error (a failed assert) exits with 1.  No
    # history: saving it at exit makes some Octave 7 installs print a spurious error.
    add_test(NAME ${name}
             COMMAND ${OCTAVE_CLI_EXECUTABLE}
                     --no-gui --no-window-system --norc --no-history --quiet --path ${moduleDir} --path ${CMAKE_CURRENT_SOURCE_DIR}/matlab
                     ${ARGN} --eval "${script}"
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS matlab)
  else()
    add_test(NAME ${name}
             COMMAND sh -c "echo 'skipped: ${OCTAVE_TESTS_OFF}'; exit ${_dp_matlab_skip}")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${_dp_matlab_skip} LABELS matlab)
  endif()
endfunction()

foreach(_dp_file IN LISTS _dp_matlab_tests)
  get_filename_component(_dp_script ${_dp_file} NAME_WE)
  string(REGEX REPLACE "^test_" "" _dp_module ${_dp_script})
  # A module's tests are listed once its sources are in the build.
  if(TARGET ${_dp_module})
    _dp_add_octave_test(matlab.${_dp_module} ${OCTAVE_MEX_DIR} ${_dp_script})
    _dp_add_octave_test(octfile.${_dp_module} ${OCTAVE_OCT_DIR} ${_dp_script})
  endif()
endforeach()

# Ctrl-C during long threaded calls of the oct-files, in an interactive Octave on a
# pseudo-terminal: the call ends without outputs and the session goes on, with no thread left.
find_program(DP_PYTHON3 python3)
set(_dp_interrupted)
foreach(_dp_module deformpool deformpool_batch seqlab_objective seqlab_decode)
  if(TARGET ${_dp_module})
    list(APPEND _dp_interrupted ${_dp_module})
  endif()
endforeach()
string(REPLACE ";" "," _dp_interrupted "${_dp_interrupted}")
if(OCTAVE_MEX_FOUND AND OCTAVE_CLI_EXECUTABLE AND DP_PYTHON3 AND _dp_interrupted)
  add_test(NAME octfile.interrupt
           COMMAND ${DP_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/octave_interrupt.py
                   ${OCTAVE_CLI_EXECUTABLE} ${OCTAVE_OCT_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/matlab
                   --modules ${_dp_interrupted})
  set_tests_properties(octfile.interrupt PROPERTIES TIMEOUT 600 LABELS matlab
                       SKIP_RETURN_CODE ${_dp_matlab_skip} RUN_SERIAL TRUE)
elseif(_dp_interrupted)
  set(_dp_why "${OCTAVE_TESTS_OFF}")
  if(NOT _dp_why)
    set(_dp_why "python3 not found")
  endif()
  add_test(NAME octfile.interrupt COMMAND sh -c "echo 'skipped: ${_dp_why}'; exit ${_dp_matlab_skip}")
  set_tests_properties(octfile.interrupt PROPERTIES SKIP_RETURN_CODE ${_dp_matlab_skip} LABELS matlab)
endif()

# The MATLAB-language example that the README's main-job command runs; it must also draw its
# picture without a display (a file left by an earlier run is removed first).
if(TARGET deformpool AND TARGET seqlab_stateScores AND TARGET seqlab_addLabelCounts)
  _dp_add_octave_test(matlab.example ${OCTAVE_OCT_DIR}
    "picture = 'pool_and_label.png'; if exist(picture, 'file'), delete(picture); end; pool_and_label; assert(exist(picture, 'file') == 2, 'the example wrote no picture')"
    --path ${PROJECT_SOURCE_DIR}/examples)
endif()

# The chain-model example: a CRF trained with the seqlab modules.  Its gradient must match
# central differences and its training loss must fall at every step.
set(_dp_crf_modules FALSE)
if(TARGET seqlab_stateScores AND TARGET seqlab_addLabelCounts AND TARGET seqlab_forwardBackward
   AND TARGET seqlab_addExpectedCounts AND TARGET seqlab_viterbi)
  set(_dp_crf_modules TRUE)
endif()
if(_dp_crf_modules)
  _dp_add_octave_test(matlab.crf_train ${OCTAVE_OCT_DIR}
    "[gradErr, nll] = crf_train(8); assert(gradErr < 1e-6, 'gradient check: relative error %g', gradErr); assert(all(diff(nll) < 0), 'the training loss rose at some step')"
    --path ${PROJECT_SOURCE_DIR}/examples)
endif()
# The large-set trainer's pieces (the optimiser, the generator at a small size, a short run).
if(_dp_crf_modules AND TARGET seqlab_objective AND TARGET seqlab_decode)
  _dp_add_octave_test(matlab.crf_lbfgs ${OCTAVE_OCT_DIR} test_crf_lbfgs
    --path ${PROJECT_SOURCE_DIR}/examples --path ${CMAKE_CURRENT_SOURCE_DIR}/examples)
endif()

# Worker processes of Octave's parallel package (tests/parallel), on the oct-files that the
# package installs: the modules in forked workers, after threaded calls in the client.  Skipped, with the reason, without the package.
if(TARGET deformpool_batch)
  _dp_add_octave_test(parallel.octave_processes ${OCTAVE_OCT_DIR} test_parallel_processes
    --path ${CMAKE_CURRENT_SOURCE_DIR}/parallel)
  set_tests_properties(parallel.octave_processes PROPERTIES LABELS "matlab;parallel"
    SKIP_RETURN_CODE ${_dp_matlab_skip})
endif()
# The same job on a cluster of the package's servers (pserver, pconnect, netcellfun), made on
# this machine in network namespaces of its own by cluster_test.sh.  Needs root; skipped, with
# the reason, where the cluster cannot be made.
if(TARGET deformpool_batch AND OCTAVE_MEX_FOUND AND OCTAVE_CLI_EXECUTABLE)
  add_test(NAME parallel.octave_cluster
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/parallel/cluster_test.sh
                   ${OCTAVE_CLI_EXECUTABLE} ${OCTAVE_OCT_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/parallel)
  set_tests_properties(parallel.octave_cluster PROPERTIES TIMEOUT 300
    LABELS "matlab;parallel" SKIP_RETURN_CODE ${_dp_matlab_skip})
elseif(TARGET deformpool_batch)
  _dp_add_octave_test(parallel.octave_cluster "" "")
endif()
# The CRF trainer with its blocks' terms from worker processes: the same loss and gradient,
# bit for bit, as the serial run.
if(_dp_crf_modules)
  _dp_add_octave_test(parallel.crf_train ${OCTAVE_OCT_DIR}
    "if isempty(pkg('list', 'parallel')), disp('skipped: the Octave package parallel is not installed (Debian: octave-parallel)'); exit(77); end; [g1, n1] = crf_train(3); [g2, n2] = crf_train(3, 2); assert(isequal(g1, g2) && isequal(n1, n2), 'the workers give another loss or gradient than the serial run')"
    --path ${PROJECT_SOURCE_DIR}/examples)
  set_tests_properties(parallel.crf_train PROPERTIES LABELS "matlab;parallel"
    SKIP_RETURN_CODE ${_dp_matlab_skip})
endif()

# The runner (tests/matlab/run_tests.m, which README.md gives for running the tests by hand)
# must fail, naming each failed script, when the tests fail: here every module is missing.
if(OCTAVE_MEX_FOUND AND OCTAVE_CLI_EXECUTABLE)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/no_modules)
  add_test(NAME matlab.run_tests_reports_failures
           COMMAND sh -c "\"$0\" --no-gui --no-window-system --norc --no-history --quiet --path \"$1\" --eval \"run_tests('$2')\"; echo \"exit status $?\""
                   ${OCTAVE_CLI_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/matlab
                   ${CMAKE_CURRENT_BINARY_DIR}/no_modules)
  set_tests_properties(matlab.run_tests_reports_failures PROPERTIES LABELS matlab
    PASS_REGULAR_EXPRESSION "FAIL test_deformpool: .*FAIL test_seqlab_stateScores: .*test scripts failed: .*test_deformpool.*exit status 1")
endif()

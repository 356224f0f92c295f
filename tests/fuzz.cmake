# Calls the fuzz targets (fuzz/) once found to fault, as regular tests through the loader.
dp_add_test(fuzz_regressions_test fuzz_regressions_test.cpp LIBS mexloader)
add_dependencies(fuzz_regressions_test seqlab_stateScores seqlab_addLabelCounts seqlab_forwardBackward
                 seqlab_addExpectedCounts seqlab_viterbi)

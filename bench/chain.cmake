# The chain model's inner loop at one training sequence's size: forward-backward per build,
# the counts, Viterbi, and a whole sequence's three kernels, host-free and as modules through
# the stand-in host.
add_executable(bench_chain bench_chain.cpp)
target_include_directories(bench_chain PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_chain PRIVATE dp_options seqlab mexloader benchmark::benchmark)
# The modules are loaded from the build's module folder at run time.
add_dependencies(bench_chain seqlab_stateScores seqlab_forwardBackward seqlab_addExpectedCounts)

# A whole training set per call: the data-set kernels against the per-sequence loop, on threads.
add_executable(bench_dataset bench_dataset.cpp)
target_include_directories(bench_dataset PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_dataset PRIVATE dp_options seqlab platform benchmark::benchmark)

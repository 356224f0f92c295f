# Chain-model kernels against the plain loops (tests/seqlab_literal.h), and both modules
# through the stand-in host.
add_executable(bench_seqlab bench_seqlab.cpp)
target_include_directories(bench_seqlab PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_seqlab PRIVATE dp_options seqlab mexloader benchmark::benchmark)
# The modules are loaded from the build's module folder at run time.
add_dependencies(bench_seqlab seqlab_stateScores seqlab_addLabelCounts)

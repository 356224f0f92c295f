# Chain-model kernels: the kernels against the plain loops, and both modules through the
# loader and the stand-in host.
dp_add_test(seqlab_kernels_test seqlab_kernels_test.cpp LIBS seqlab)
dp_add_test(seqlab_modules_test seqlab_modules_test.cpp LIBS mexloader platform)
add_dependencies(seqlab_modules_test seqlab_stateScores seqlab_addLabelCounts)

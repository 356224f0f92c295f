# Chain-model kernels: the kernels against the plain loops, and the modules through the
# loader and the stand-in host.
dp_add_test(seqlab_kernels_test seqlab_kernels_test.cpp LIBS seqlab)
dp_add_test(seqlab_modules_test seqlab_modules_test.cpp LIBS mexloader platform)
add_dependencies(seqlab_modules_test seqlab_stateScores seqlab_addLabelCounts)
dp_add_test(seqlab_chain_test seqlab_chain_test.cpp LIBS seqlab)
dp_add_test(seqlab_chain_modules_test seqlab_chain_modules_test.cpp LIBS mexloader platform seqlab)
add_dependencies(seqlab_chain_modules_test seqlab_forwardBackward seqlab_addExpectedCounts
  seqlab_viterbi)
dp_add_test(seqlab_fb_builds_test seqlab_fb_builds_test.cpp LIBS seqlab)
dp_add_test(seqlab_dataset_test seqlab_dataset_test.cpp LIBS seqlab)
dp_add_test(seqlab_dataset_modules_test seqlab_dataset_modules_test.cpp LIBS mexloader platform seqlab)
add_dependencies(seqlab_dataset_modules_test seqlab_objective seqlab_decode seqlab_stateScores
  seqlab_forwardBackward seqlab_addLabelCounts seqlab_addExpectedCounts seqlab_viterbi)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  # qemu-user cannot start threads in a forked child of a threaded process.
  target_compile_definitions(seqlab_dataset_modules_test PRIVATE DP_TESTS_EMULATED)
endif()

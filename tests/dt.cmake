# Line and grid transforms.
dp_add_test(dt1d_test dt1d_test.cpp LIBS dt)
dp_add_test(dt2d_test dt2d_test.cpp LIBS dt)
# The vector layers that this target has, operation by operation against the portable one.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64|ARM64")
  dp_add_test(simd_layer_test simd_layer_test.cpp)
endif()
# The thread services of dt2dMany: setting, CPUs, team, a worker's failed allocation, a call
# stopped by the caller's poll.
dp_add_test(threads_test threads_test.cpp LIBS dt platform)
# What dt2dMany takes for itself in a call, against the bound the modules weigh it with.
dp_add_test(scratch_bound_test scratch_bound_test.cpp LIBS dt platform)
# Huge-page advice: the ranges, the scratch blocks, and the arrays a call advises.
dp_add_test(hugepages_test hugepages_test.cpp LIBS dt platform)

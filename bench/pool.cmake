# Pooling speed: dt2d, the module through the stand-in host, the literal transform, and the
# peers VLFeat and OpenCV when they are installed (Debian libvlfeat-dev, libopencv-dev).
add_executable(bench_pool bench_pool.cpp)
target_include_directories(bench_pool PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_pool PRIVATE dp_options dt dt2d_literal mexloader benchmark::benchmark)
# The module is loaded from the build's module folder at run time.
add_dependencies(bench_pool deformpool)

find_path(VLFEAT_INCLUDE_DIR vl/imopv.h)
find_library(VLFEAT_LIBRARY vl)
if(VLFEAT_INCLUDE_DIR AND VLFEAT_LIBRARY)
  target_include_directories(bench_pool PRIVATE ${VLFEAT_INCLUDE_DIR})
  target_link_libraries(bench_pool PRIVATE ${VLFEAT_LIBRARY})
  target_compile_definitions(bench_pool PRIVATE DP_HAVE_VLFEAT)
else()
  message(STATUS "bench_pool: VLFeat (vl/imopv.h, libvl) not found, its comparison is skipped")
endif()

find_package(OpenCV QUIET COMPONENTS core imgproc)
if(OpenCV_FOUND)
  target_include_directories(bench_pool PRIVATE ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(bench_pool PRIVATE opencv_core opencv_imgproc)
  target_compile_definitions(bench_pool PRIVATE DP_HAVE_OPENCV)
  # Large maps on 8 threads, the module against OpenCV (bench/opencv_table.sh).
  add_executable(bench_opencv bench_opencv.cpp)
  target_include_directories(bench_opencv PRIVATE ${PROJECT_SOURCE_DIR} ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(bench_opencv PRIVATE dp_options dt mexloader opencv_core opencv_imgproc
                                             benchmark::benchmark)
  add_dependencies(bench_opencv deformpool)
else()
  message(STATUS "bench_pool: OpenCV (core, imgproc) not found, its comparison is skipped, "
                 "bench_opencv is not built")
endif()

# Pooling on many threads: the module and dt2dMany at 1 to 8 threads, small maps with the
# thread setting unset and 1, and the small-call threshold per kernel.
add_executable(bench_threads bench_threads.cpp)
target_include_directories(bench_threads PRIVATE ${PROJECT_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(bench_threads PRIVATE dp_options dt platform mexloader benchmark::benchmark Threads::Threads)
add_dependencies(bench_threads deformpool)

# dt2d through each native kernel of the pass table, per map size and on the pyramid.
add_executable(bench_kernels bench_kernels.cpp)
target_include_directories(bench_kernels PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_kernels PRIVATE dp_options dt dt2d_literal benchmark::benchmark)

# The paired A/B of builds (bench/kernel_ab.sh) links its driver and shim with each build's
# own dt library; here they are only compiled, so that the build keeps them current.
add_library(kernel_ab_sources OBJECT kernel_ab.cpp kernel_ab_shim.cpp)
target_include_directories(kernel_ab_sources PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kernel_ab_sources PRIVATE dp_options)

# One deformpool_batch call on the detector pyramid against the loop of deformpool calls.
add_executable(bench_batch bench_batch.cpp)
target_include_directories(bench_batch PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_batch PRIVATE dp_options dt mexloader benchmark::benchmark)
add_dependencies(bench_batch deformpool deformpool_batch)
# Resident memory and page faults of a long session of mixed sizes, with the huge-page
# advice and without it: the module's entry point is linked in, so that the program can
# refuse the advice through the library's hook.
add_executable(bench_resident bench_resident.cpp ${PROJECT_SOURCE_DIR}/deformpool/deformpool.cpp)
target_include_directories(bench_resident PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_resident PRIVATE dp_options dt platform mexloader Threads::Threads)

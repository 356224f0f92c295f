# Pooling speed: dt2d, the module through the stand-in host, the literal transform, and the
# peers VLFeat and OpenCV when they are installed (Debian libvlfeat-dev, libopencv-dev).
if(NOT TARGET dt2d_literal)
  add_library(dt2d_literal STATIC ${PROJECT_SOURCE_DIR}/tests/reference/dt2d_literal.cpp)
  target_link_libraries(dt2d_literal PUBLIC dt PRIVATE dp_options)
  target_include_directories(dt2d_literal PUBLIC ${PROJECT_SOURCE_DIR})
endif()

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
else()
  message(STATUS "bench_pool: OpenCV (core, imgproc) not found, its comparison is skipped")
endif()

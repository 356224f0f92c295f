# Line and grid transforms: time per element across sizes.
add_executable(bench_dt bench_dt.cpp)
target_include_directories(bench_dt PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_dt PRIVATE dp_options dt benchmark::benchmark)

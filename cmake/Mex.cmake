# add_mex_module(NAME SOURCES...) builds NAME.mexa64: a shared library that exports
# mexFunction alone under the version node MEX and links the host's libmx and libmex --
# MATLAB's own when CMake finds an installation, the bundled stand-in otherwise.

find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
if(Matlab_FOUND AND Matlab_MX_LIBRARY AND Matlab_MEX_LIBRARY)
  message(STATUS "MEX modules link MATLAB's libraries: ${Matlab_MX_LIBRARY} ${Matlab_MEX_LIBRARY}")
  set(MEX_HOST_LIBRARIES ${Matlab_MX_LIBRARY} ${Matlab_MEX_LIBRARY})
else()
  message(STATUS "No MATLAB found: MEX modules link the bundled stand-in libmx and libmex")
  set(MEX_HOST_LIBRARIES mx mex)
endif()

set(MEX_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/mexFunction.map)

function(add_mex_module name)
  add_library(${name} MODULE ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${MEX_HOST_LIBRARIES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".mexa64"
    LIBRARY_OUTPUT_DIRECTORY ${MEX_OUTPUT_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    # The host has libmx and libmex loaded already; a module carries no search path.
    SKIP_BUILD_RPATH ON
    LINK_DEPENDS ${MEX_VERSION_SCRIPT})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${MEX_VERSION_SCRIPT}
    -Wl,--no-undefined
    -Wl,--as-needed)
  set_property(GLOBAL APPEND PROPERTY MEX_MODULES ${name})
endfunction()

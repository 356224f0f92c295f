# GNU Octave modules: every module that add_mex_module registered is built twice more, from
# the same sources: as NAME.mex for Octave, into ${OCTAVE_MEX_DIR} together with its help file
# NAME.m, and as the oct-file NAME.oct, into ${OCTAVE_OCT_DIR}, a folder of its own so that
# neither build shadows the other on a path.  Octave's mkoctfile compiles and links them (it
# knows Octave's headers and link flags); host/host.h sees HOST_OCTAVE and maps the boundary
# helpers onto Octave's mex.h, or HOST_OCTFILE and maps them onto Octave's C++ interface.
#
# Include this after the module directories, so that every module and its sources are known.
# Sets OCTAVE_MEX_FOUND, OCTAVE_MEX_DIR, OCTAVE_OCT_DIR and OCTAVE_CLI_EXECUTABLE for the tests, and
# OCTAVE_TESTS_OFF, why the Octave tests cannot run (empty when they can).

# Help files first, for every build of the modules: NAME.m beside NAME's source holds only
# comments.  MATLAB and Octave print it for `help NAME` and run the MEX file of the same
# folder when NAME is called, so it goes beside NAME.mexa64 (and below, beside NAME.mex).
get_property(_dp_mex_modules GLOBAL PROPERTY MEX_MODULES)
foreach(_dp_module IN LISTS _dp_mex_modules)
  get_target_property(_dp_dir ${_dp_module} SOURCE_DIR)
  if(EXISTS ${_dp_dir}/${_dp_module}.m)
    add_custom_command(
      OUTPUT ${MEX_OUTPUT_DIR}/${_dp_module}.m
      COMMAND ${CMAKE_COMMAND} -E copy ${_dp_dir}/${_dp_module}.m ${MEX_OUTPUT_DIR}/${_dp_module}.m
      DEPENDS ${_dp_dir}/${_dp_module}.m
      VERBATIM)
    add_custom_target(${_dp_module}_help ALL DEPENDS ${MEX_OUTPUT_DIR}/${_dp_module}.m)
    add_dependencies(${_dp_module} ${_dp_module}_help)
  endif()
endforeach()

# Sources of a target and, recursively, of the static and object libraries it links from
# this project (the host-free kernels), as absolute paths, each with the target it belongs to
# ("target|path"), so that it compiles with that target's include directories and definitions.
# The Octave package (cmake/OctavePackage.cmake) takes its source lists from here too.
function(_dp_octave_sources target out)
  set(result)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(srcs ${target} SOURCES)
  foreach(s IN LISTS srcs)
    if(NOT s MATCHES "\\.(c|cc|cpp|cxx)$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${s}")
      set(s "${dir}/${s}")
    endif()
    list(APPEND result "${target}|${s}")
  endforeach()
  get_target_property(libs ${target} LINK_LIBRARIES)
  foreach(lib IN LISTS libs)
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
        _dp_octave_sources(${lib} lib_srcs)
        list(APPEND result ${lib_srcs})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

option(DP_OCTAVE "Build the modules as Octave MEX files when mkoctfile is found" ON)

set(OCTAVE_MEX_FOUND FALSE)
set(OCTAVE_MEX_DIR ${CMAKE_BINARY_DIR}/oct)
set(OCTAVE_OCT_DIR ${CMAKE_BINARY_DIR}/octfile)
set(OCTAVE_TESTS_OFF "the Octave MEX build is off (DP_OCTAVE=OFF)")
if(NOT DP_OCTAVE)
  message(STATUS "Octave MEX files: off (DP_OCTAVE=OFF)")
  return()
endif()
# mkoctfile builds for the machine it runs on, not for a cross build's target.
set(OCTAVE_TESTS_OFF "a cross build has no Octave modules")
if(CMAKE_CROSSCOMPILING)
  message(STATUS "Octave MEX files: off (cross build)")
  return()
endif()

find_program(MKOCTFILE_EXECUTABLE mkoctfile)
find_program(OCTAVE_CLI_EXECUTABLE octave-cli)
set(OCTAVE_TESTS_OFF "mkoctfile not found (Debian: liboctave-dev)")
if(NOT MKOCTFILE_EXECUTABLE)
  message(STATUS "Octave MEX files: mkoctfile not found (Debian: liboctave-dev); "
                 "the Octave modules are not built and the MATLAB-language tests are skipped")
  return()
endif()
set(OCTAVE_MEX_FOUND TRUE)
if(OCTAVE_CLI_EXECUTABLE)
  set(OCTAVE_TESTS_OFF "")
else()
  set(OCTAVE_TESTS_OFF "octave-cli not found (Debian: octave)")
endif()
message(STATUS "Octave MEX files: mkoctfile found (${MKOCTFILE_EXECUTABLE}); "
               "modules build into ${OCTAVE_MEX_DIR}, oct-files into ${OCTAVE_OCT_DIR}")

# mkoctfile takes the compiler flags from the environment (CXXFLAGS replaces its own -g -O2).
# They are the flags the CMake build gives the same source: the language standard, the build
# type's flags (Release: -O3 -DNDEBUG), the owning target's compile options (which carry the
# project's -ffp-contract=off -fno-fast-math and warnings) and the source's own options
# (-mavx2 ... for the vector passes), so that both builds of a module are the same code.
# Sanitizer and fuzzer instrumentation stays out: Octave loads the modules without their
# runtimes.
string(TOUPPER "${CMAKE_BUILD_TYPE}" _dp_config)
set(OCTAVE_MEX_CXXFLAGS
    "${CMAKE_CXX${CMAKE_CXX_STANDARD}_STANDARD_COMPILE_OPTION} ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_dp_config}}")
string(STRIP "${OCTAVE_MEX_CXXFLAGS}" OCTAVE_MEX_CXXFLAGS)
set(_dp_octave_drop "^-f(no-)?sanitize")


# Compiles one source for an Octave build of `target` into `objdir` with mkoctfile -c, with the
# include directories and definitions of `owner` (the target the source belongs to, which
# CMake resolves transitively), its own per-source options and the `host` definition; the
# object's path goes to `out`.
function(_dp_octave_object target owner src objdir host out)
  get_filename_component(name ${src} NAME)
  set(obj ${objdir}/${name}.o)
  set(incs "$<TARGET_PROPERTY:${owner},INCLUDE_DIRECTORIES>")
  set(defs "$<TARGET_PROPERTY:${owner},COMPILE_DEFINITIONS>")
  set(topts "$<FILTER:$<TARGET_PROPERTY:${owner},COMPILE_OPTIONS>,EXCLUDE,${_dp_octave_drop}>")
  # A source's own options and definitions, as set in the directory of its target.
  get_source_file_property(opts ${src} TARGET_DIRECTORY ${owner} COMPILE_OPTIONS)
  if(NOT opts)
    set(opts)
  endif()
  get_source_file_property(sdefs ${src} TARGET_DIRECTORY ${owner} COMPILE_DEFINITIONS)
  if(sdefs)
    list(TRANSFORM sdefs PREPEND -D)
  else()
    set(sdefs)
  endif()
  # mkoctfile passes -D and -I on; other compiler options go through CXXFLAGS.
  list(JOIN opts " " opts)
  add_custom_command(
    OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E env
            "CXXFLAGS=${OCTAVE_MEX_CXXFLAGS} $<JOIN:${topts}, > ${opts}"
            ${MKOCTFILE_EXECUTABLE} -c -D${host}
            "$<$<BOOL:${defs}>:-D$<JOIN:${defs},;-D>>" ${sdefs}
            "-I$<JOIN:${incs},;-I>"
            "-Wp,-MMD,${obj}.d" ${src} -o ${obj}
    # The preprocessor names the rule after the source (STEM.o); CMake needs the object.
    COMMAND sed -i "1s|^[^:]*:|${obj}:|" ${obj}.d
    DEPENDS ${src}
    DEPFILE ${obj}.d
    WORKING_DIRECTORY ${objdir}
    COMMAND_EXPAND_LISTS
    COMMENT "Octave: compiling ${name} for ${target}"
    VERBATIM)
  set(${out} ${obj} PARENT_SCOPE)
endfunction()

# Builds one module as ${OCTAVE_MEX_DIR}/NAME.mex, each source compiled on its own, then all
# linked by mkoctfile --mex; the help file beside the module's source goes beside it, where
# `help` finds it.  The objects of the sources that do not know the host (every library's)
# serve the oct-file too.
function(_dp_add_octave_mex target)
  _dp_octave_sources(${target} entries)
  set(objdir ${CMAKE_BINARY_DIR}/oct-obj/${target})
  file(MAKE_DIRECTORY ${objdir} ${OCTAVE_MEX_DIR})
  set(objs)
  set(shared)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" pair "${entry}")
    list(GET pair 0 owner)
    list(GET pair 1 src)
    _dp_octave_object(${target} ${owner} ${src} ${objdir} HOST_OCTAVE obj)
    list(APPEND objs ${obj})
    if(NOT owner STREQUAL target)
      list(APPEND shared ${obj})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY _dp_host_free_objects_${target} ${shared})
  set(mexfile ${OCTAVE_MEX_DIR}/${target}.mex)
  add_custom_command(
    OUTPUT ${mexfile}
    COMMAND ${CMAKE_COMMAND} -E env "CXXFLAGS=${OCTAVE_MEX_CXXFLAGS}"
            ${MKOCTFILE_EXECUTABLE} --mex ${objs} -o ${mexfile}
    DEPENDS ${objs}
    WORKING_DIRECTORY ${objdir}
    COMMENT "Octave: linking ${target}.mex"
    VERBATIM)
  set(outputs ${mexfile})
  get_target_property(moddir ${target} SOURCE_DIR)
  if(EXISTS ${moddir}/${target}.m)
    add_custom_command(
      OUTPUT ${OCTAVE_MEX_DIR}/${target}.m
      COMMAND ${CMAKE_COMMAND} -E copy ${moddir}/${target}.m ${OCTAVE_MEX_DIR}/${target}.m
      DEPENDS ${moddir}/${target}.m
      VERBATIM)
    list(APPEND outputs ${OCTAVE_MEX_DIR}/${target}.m)
  endif()
  add_custom_target(${target}_octave ALL DEPENDS ${outputs})
  add_dependencies(octave_mex ${target}_octave)
endfunction()

# Builds one module as the oct-file ${OCTAVE_OCT_DIR}/NAME.oct: its own sources compiled for
# Octave's C++ interface (host/octfile.h), the oct-file host and the help text taken from the
# help file, linked with the MEX file's host-free objects.  No help file goes beside it: the
# oct-file carries its help, and Octave would run NAME.oct before NAME.m anyway.
function(_dp_add_octave_oct target)
  _dp_octave_sources(${target} entries)
  set(objdir ${CMAKE_BINARY_DIR}/octfile-obj/${target})
  file(MAKE_DIRECTORY ${objdir} ${OCTAVE_OCT_DIR})
  get_target_property(moddir ${target} SOURCE_DIR)
  set(help ${objdir}/${target}_help.cpp)
  add_custom_command(
    OUTPUT ${help}
    COMMAND ${CMAKE_COMMAND} -DHELP=${moddir}/${target}.m -DNAME=${target} -DOUT=${help}
            -P ${PROJECT_SOURCE_DIR}/cmake/help_source.cmake
    DEPENDS ${moddir}/${target}.m ${PROJECT_SOURCE_DIR}/cmake/help_source.cmake
    VERBATIM)
  get_property(objs GLOBAL PROPERTY _dp_host_free_objects_${target})
  set(own)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" pair "${entry}")
    list(GET pair 0 owner)
    list(GET pair 1 src)
    if(owner STREQUAL target)
      list(APPEND own ${src})
    endif()
  endforeach()
  list(APPEND own ${PROJECT_SOURCE_DIR}/host/octfile.cpp ${help})
  foreach(src IN LISTS own)
    _dp_octave_object(${target} ${target} ${src} ${objdir} HOST_OCTFILE obj)
    list(APPEND objs ${obj})
  endforeach()
  set(octfile ${OCTAVE_OCT_DIR}/${target}.oct)
  add_custom_command(
    OUTPUT ${octfile}
    COMMAND ${CMAKE_COMMAND} -E env "CXXFLAGS=${OCTAVE_MEX_CXXFLAGS}"
            ${MKOCTFILE_EXECUTABLE} ${objs} -o ${octfile}
    DEPENDS ${objs}
    WORKING_DIRECTORY ${objdir}
    COMMENT "Octave: linking ${target}.oct"
    VERBATIM)
  add_custom_target(${target}_octfile ALL DEPENDS ${octfile})
  # The host-free objects are the MEX file's, made by its target.
  add_dependencies(${target}_octfile ${target}_octave)
  add_dependencies(octave_oct ${target}_octfile)
endfunction()

add_custom_target(octave_mex)
add_custom_target(octave_oct)
foreach(_dp_module IN LISTS _dp_mex_modules)
  _dp_add_octave_mex(${_dp_module})
  _dp_add_octave_oct(${_dp_module})
endforeach()

# The Octave package: target octave_package writes ${DP_OCTAVE_PACKAGE_FILE}
# (NAME-VERSION.tar.gz), which `pkg install` builds with Octave's own mkoctfile into the
# modules' oct-files.  Its layout is Octave's: DESCRIPTION, COPYING, INDEX and src/ (the
# modules' sources as they lie in this tree, each oct-file's help text as a source that
# cmake/help_source.cmake writes from the help file, and a Makefile).  It has no inst/: pkg
# installs the oct-files, which carry their help, and no help file that Octave could find
# before them.  Everything in it is copied or generated from the tree when the target is
# built, so the package never holds sources of its own and installing it needs no CMake.
#
# Include this after cmake/Octave.cmake: it takes the module list (MEX_MODULES) and each
# module's sources from the same place as the Octave builds.  It needs no Octave itself.

set(DP_PACKAGE_NAME ${PROJECT_NAME})
set(DP_OCTAVE_PACKAGE_DIR ${CMAKE_BINARY_DIR}/octave-package)
set(DP_OCTAVE_PACKAGE_FILE ${DP_OCTAVE_PACKAGE_DIR}/${DP_PACKAGE_NAME}-${PROJECT_VERSION}.tar.gz)
set(_pkg_in ${PROJECT_SOURCE_DIR}/package/octave)
set(_pkg_gen ${DP_OCTAVE_PACKAGE_DIR}/generated)

# The release date is the date of this version's entry in CHANGELOG.md ("## [X.Y.Z] - DATE");
# a version without one is a development build, dated today.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md _pkg_heading
     REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]")
if(_pkg_heading)
  string(REGEX MATCH "[0-9]+-[0-9]+-[0-9]+$" DP_RELEASE_DATE "${_pkg_heading}")
else()
  message(WARNING "CHANGELOG.md has no entry \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"; "
                  "the package is dated today")
  string(TIMESTAMP DP_RELEASE_DATE "%Y-%m-%d" UTC)
endif()

# The vector passes are chosen by the Makefile on the installing machine (x86-64 or
# AArch64), so they are left out of the module lists here and their flags are written in
# Makefile.in; on x86-64 those flags are checked against deformpool/CMakeLists.txt's.
set(_pkg_arch_source "_(avx2|avx512|neon)\\.cpp$")
file(READ ${_pkg_in}/Makefile.in _pkg_makefile_in)

set(_pkg_files)        # "absolute source|path in the package"
set(_pkg_rules)
set(_pkg_include_dirs ${PROJECT_SOURCE_DIR})
set(_pkg_source_dirs ${PROJECT_SOURCE_DIR}/host)
get_property(_pkg_modules GLOBAL PROPERTY MEX_MODULES)
string(REPLACE ";" " " _pkg_module_words "${_pkg_modules}")
set(_pkg_lists "MODULES := ${_pkg_module_words}\n")
file(READ ${_pkg_in}/INDEX.in _pkg_index)
foreach(_m IN LISTS _pkg_modules)
  string(REGEX MATCH "\n ${_m}\n" _pkg_listed "${_pkg_index}\n")
  if(NOT _pkg_listed)
    message(FATAL_ERROR "package/octave/INDEX.in does not list the module ${_m}")
  endif()
  get_target_property(_dir ${_m} SOURCE_DIR)
  if(NOT EXISTS ${_dir}/${_m}.m)
    message(FATAL_ERROR "the module ${_m} has no help file ${_dir}/${_m}.m")
  endif()
  # The oct-file's help text, as the oct-file build makes it.
  set(_help ${_pkg_gen}/help/${_m}_help.cpp)
  add_custom_command(
    OUTPUT ${_help}
    COMMAND ${CMAKE_COMMAND} -DHELP=${_dir}/${_m}.m -DNAME=${_m} -DOUT=${_help}
            -P ${PROJECT_SOURCE_DIR}/cmake/help_source.cmake
    DEPENDS ${_dir}/${_m}.m ${PROJECT_SOURCE_DIR}/cmake/help_source.cmake
    VERBATIM)
  list(APPEND _pkg_files "${_help}|src/help/${_m}_help.cpp")
  _dp_octave_sources(${_m} _entries)
  set(_objs)
  set(_has_pass FALSE)
  foreach(_e IN LISTS _entries)
    string(REPLACE "|" ";" _pair "${_e}")
    list(GET _pair 1 _src)
    get_filename_component(_srcdir ${_src} DIRECTORY)
    list(APPEND _pkg_source_dirs ${_srcdir})
    list(APPEND _pkg_include_dirs ${_srcdir})
    if(_src MATCHES "${_pkg_arch_source}")
      get_source_file_property(_opts ${_src} DIRECTORY ${_srcdir} COMPILE_OPTIONS)
      get_filename_component(_name ${_src} NAME_WE)
      string(REGEX REPLACE ".*_" "" _isa "${_name}")
      string(TOUPPER "${_isa}" _isa)
      # -mno-fma is left out where the compiler cannot take it with the set (clang's
      # AVX-512), so the two lists agree but for it.
      list(REMOVE_ITEM _opts -mno-fma)
      list(JOIN _opts " " _opts)
      if(_opts AND NOT _pkg_makefile_in MATCHES "\n${_isa}_FLAGS := ${_opts}( -mno-fma)?\n")
        message(FATAL_ERROR "package/octave/Makefile.in: ${_isa}_FLAGS is not \"${_opts}\" "
                            "as for ${_src}")
      endif()
      set(_has_pass TRUE)
      continue()
    endif()
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_src})
    string(REGEX REPLACE "\\.[a-z]+$" ".o" _obj "${_rel}")
    list(APPEND _objs "$(OBJ)/${_obj}")
  endforeach()
  if(_entries MATCHES "/dt2d_pass\\.cpp")
    list(APPEND _objs "$(DT_PASS_OBJECTS)")
  endif()
  # The oct-file host and the help text.
  list(APPEND _objs "$(OBJ)/host/octfile.o" "$(OBJ)/help/${_m}_help.o")
  string(REPLACE ";" " " _objs "${_objs}")
  string(APPEND _pkg_lists "${_m}_OBJECTS = ${_objs}\n")
  string(APPEND _pkg_rules "${_m}.oct: $(${_m}_OBJECTS)\n"
                           "\tCXXFLAGS=\"$(PKG_CXXFLAGS)\" $(MKOCTFILE) $^ -o $@\n\n")
endforeach()

# Every header and source of the folders the modules' sources come from, and host/.
list(REMOVE_DUPLICATES _pkg_source_dirs)
foreach(_d IN LISTS _pkg_source_dirs)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${_d}/*.h ${_d}/*.cpp)
  foreach(_s IN LISTS _srcs)
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_s})
    list(APPEND _pkg_files "${_s}|src/${_rel}")
  endforeach()
endforeach()

list(REMOVE_DUPLICATES _pkg_include_dirs)
set(DP_PACKAGE_INCLUDES)
foreach(_d IN LISTS _pkg_include_dirs)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_d})
  if(_rel STREQUAL "")
    set(_rel .)
  endif()
  list(APPEND DP_PACKAGE_INCLUDES "-I${_rel}")
endforeach()
string(REPLACE ";" " " DP_PACKAGE_INCLUDES "${DP_PACKAGE_INCLUDES}")
list(JOIN DP_EXACT_MATH_FLAGS " " _pkg_exact)
set(DP_PACKAGE_CXXFLAGS "-std=c++17 -O3 ${_pkg_exact}")
set(DP_PACKAGE_MODULE_LISTS "${_pkg_lists}")
set(DP_PACKAGE_MODULE_RULES "${_pkg_rules}")

configure_file(${_pkg_in}/DESCRIPTION.in ${_pkg_gen}/DESCRIPTION @ONLY)
configure_file(${_pkg_in}/INDEX.in ${_pkg_gen}/INDEX @ONLY)
configure_file(${_pkg_in}/Makefile.in ${_pkg_gen}/Makefile @ONLY)
list(APPEND _pkg_files
     "${_pkg_gen}/DESCRIPTION|DESCRIPTION"
     "${_pkg_gen}/INDEX|INDEX"
     "${_pkg_gen}/Makefile|src/Makefile"
     "${PROJECT_SOURCE_DIR}/LICENSE|COPYING")

set(_pkg_manifest ${_pkg_gen}/manifest.txt)
string(REPLACE ";" "\n" _pkg_manifest_text "${_pkg_files}")
file(WRITE ${_pkg_manifest} "${_pkg_manifest_text}\n")
set(_pkg_depends)
foreach(_f IN LISTS _pkg_files)
  string(REGEX REPLACE "\\|.*" "" _f "${_f}")
  list(APPEND _pkg_depends ${_f})
endforeach()

add_custom_command(
  OUTPUT ${DP_OCTAVE_PACKAGE_FILE}
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${_pkg_manifest}
          -DSTAGE=${DP_OCTAVE_PACKAGE_DIR}/stage -DTOP=${DP_PACKAGE_NAME}-${PROJECT_VERSION}
          -DOUTPUT=${DP_OCTAVE_PACKAGE_FILE} -DMTIME=${DP_RELEASE_DATE}
          -P ${PROJECT_SOURCE_DIR}/cmake/make_octave_package.cmake
  DEPENDS ${_pkg_depends} ${_pkg_manifest} ${PROJECT_SOURCE_DIR}/cmake/make_octave_package.cmake
  COMMENT "Octave package: ${DP_PACKAGE_NAME}-${PROJECT_VERSION}.tar.gz"
  VERBATIM)
add_custom_target(octave_package DEPENDS ${DP_OCTAVE_PACKAGE_FILE})
# Where the package is, for scripts/test-octave-package.
file(WRITE ${DP_OCTAVE_PACKAGE_DIR}/package-file.txt "${DP_OCTAVE_PACKAGE_FILE}\n")

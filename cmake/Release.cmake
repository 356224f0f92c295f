# Target release: writes the release files into ${CMAKE_BINARY_DIR}/release/ --
#   NAME-VERSION.tar.gz         the Octave package (target octave_package)
#   NAME-VERSION-mexa64.zip     the Linux x86-64 modules of this build, their help files, LICENSE
#   NAME-VERSION-mexw64.zip     the Windows x64 modules and the same files, from a build of the
#                               `windows` preset in ${CMAKE_BINARY_DIR}/release-windows (skipped,
#                               with a message, where MinGW-w64 or the toolchain file is missing)
#   SHA256SUMS                  the SHA-256 sum of each, in sha256sum's format
# Each zip holds one folder, NAME-VERSION-mexa64/ or -mexw64/, for the user to addpath.
#
# Include this after cmake/OctavePackage.cmake.

get_property(_rel_modules GLOBAL PROPERTY MEX_MODULES)
set(_rel_dir ${CMAKE_BINARY_DIR}/release)

if(DP_SANITIZE OR DP_FUZZ OR CMAKE_CROSSCOMPILING)
  # A release holds modules built for MATLAB as users run it: no sanitizer runtime, and the
  # Linux zip is this build's own.
  add_custom_target(release
    COMMAND ${CMAKE_COMMAND} -E echo "release: needs a plain native build (the release preset), not this one"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
  return()
endif()

# This build's modules (known once the build is generated), and the files every zip holds
# besides its modules: each module's help file and the license.
set(_rel_linux)
set(_rel_help)
foreach(_m IN LISTS _rel_modules)
  get_target_property(_dir ${_m} SOURCE_DIR)
  list(APPEND _rel_linux "$<TARGET_FILE:${_m}>")
  list(APPEND _rel_help "${_dir}/${_m}.m")
endforeach()
list(APPEND _rel_help ${PROJECT_SOURCE_DIR}/LICENSE)
string(REPLACE ";" "\n" _rel_linux "${_rel_linux}")
string(REPLACE ";" "\n" _rel_help "${_rel_help}")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/release-files/linux.txt CONTENT "${_rel_linux}\n")
file(WRITE ${CMAKE_BINARY_DIR}/release-files/help.txt "${_rel_help}\n")

string(REPLACE ";" "," _rel_module_words "${_rel_modules}")
add_custom_target(release
  COMMAND ${CMAKE_COMMAND}
          -DRELEASE_DIR=${_rel_dir}
          -DNAME=${DP_PACKAGE_NAME} -DVERSION=${PROJECT_VERSION} -DMTIME=${DP_RELEASE_DATE}
          -DPACKAGE=${DP_OCTAVE_PACKAGE_FILE}
          -DLINUX_FILES=${CMAKE_BINARY_DIR}/release-files/linux.txt
          -DHELP_FILES=${CMAKE_BINARY_DIR}/release-files/help.txt
          -DMODULES=${_rel_module_words}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DWINDOWS_BUILD=${CMAKE_BINARY_DIR}/release-windows
          -P ${PROJECT_SOURCE_DIR}/cmake/make_release.cmake
  COMMENT "Release files of ${DP_PACKAGE_NAME} ${PROJECT_VERSION} into ${_rel_dir}"
  VERBATIM)
add_dependencies(release octave_package ${_rel_modules})

# Run by the target release (cmake/Release.cmake) with -P: writes the release files into
# RELEASE_DIR, which it empties first, so that SHA256SUMS lists exactly what is there.
file(REMOVE_RECURSE ${RELEASE_DIR})
file(MAKE_DIRECTORY ${RELEASE_DIR})
string(REPLACE "," ";" MODULES "${MODULES}")
set(outputs)

# Packs FILES into RELEASE_DIR/TOP.zip under the one folder TOP, every entry dated MTIME.
function(pack_zip top)
  set(stage ${RELEASE_DIR}/.stage)
  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage}/${top})
  set(entries)
  foreach(f IN LISTS ARGN)
    get_filename_component(n ${f} NAME)
    configure_file(${f} ${stage}/${top}/${n} COPYONLY)
    list(APPEND entries ${top}/${n})
  endforeach()
  list(SORT entries)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf ${RELEASE_DIR}/${top}.zip --format=zip
            "--mtime=${MTIME} 00:00:00 UTC" ${entries}
    WORKING_DIRECTORY ${stage}
    RESULT_VARIABLE rc)
  file(REMOVE_RECURSE ${stage})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "release: packing ${top}.zip failed")
  endif()
  message(STATUS "release: ${top}.zip")
endfunction()

# The Octave package, as octave_package built it.
get_filename_component(package_name ${PACKAGE} NAME)
configure_file(${PACKAGE} ${RELEASE_DIR}/${package_name} COPYONLY)
message(STATUS "release: ${package_name}")
list(APPEND outputs ${package_name})

# The Linux modules of this build.
file(STRINGS ${LINUX_FILES} linux_files)
file(STRINGS ${HELP_FILES} help_files)
pack_zip(${NAME}-${VERSION}-mexa64 ${linux_files} ${help_files})
list(APPEND outputs ${NAME}-${VERSION}-mexa64.zip)

# The Windows modules, from a build of the windows preset, which needs the MinGW-w64 cross
# compiler and its toolchain file.
set(WINDOWS_SKIP)
find_program(mingw_cxx NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
if(NOT EXISTS ${SOURCE_DIR}/cmake/toolchain-mingw-w64.cmake)
  set(WINDOWS_SKIP "there is no cmake/toolchain-mingw-w64.cmake")
elseif(NOT mingw_cxx)
  set(WINDOWS_SKIP "the MinGW-w64 compiler (Debian g++-mingw-w64-x86-64-posix) is not installed")
endif()
if(WINDOWS_SKIP)
  message(STATUS "release: ${NAME}-${VERSION}-mexw64.zip skipped: ${WINDOWS_SKIP}")
else()
  execute_process(
    COMMAND ${CMAKE_COMMAND} --preset windows -B ${WINDOWS_BUILD}
            -DDP_BUILD_TESTS=OFF -DDP_BUILD_BENCH=OFF -DDP_OCTAVE=OFF
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "release: configuring the windows preset in ${WINDOWS_BUILD} failed")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${WINDOWS_BUILD} --target ${MODULES}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "release: building the Windows modules in ${WINDOWS_BUILD} failed")
  endif()
  set(windows_files)
  foreach(m IN LISTS MODULES)
    file(GLOB_RECURSE found ${WINDOWS_BUILD}/${m}.mexw64)
    list(LENGTH found n)
    if(NOT n EQUAL 1)
      message(FATAL_ERROR "release: expected one ${m}.mexw64 in ${WINDOWS_BUILD}, found ${n}")
    endif()
    list(APPEND windows_files ${found})
  endforeach()
  pack_zip(${NAME}-${VERSION}-mexw64 ${windows_files} ${help_files})
  list(APPEND outputs ${NAME}-${VERSION}-mexw64.zip)
endif()

# SHA256SUMS, in the format `sha256sum -c SHA256SUMS` reads.
set(sums)
foreach(f IN LISTS outputs)
  file(SHA256 ${RELEASE_DIR}/${f} h)
  string(APPEND sums "${h}  ${f}\n")
endforeach()
file(WRITE ${RELEASE_DIR}/SHA256SUMS "${sums}")
message(STATUS "release: SHA256SUMS")

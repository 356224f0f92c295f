# cmake -DMANIFEST=... -DSTAGE=... -DTOP=NAME-VERSION -DOUTPUT=....tar.gz -DMTIME=YYYY-MM-DD -P
# Copies every "source|path" of MANIFEST to STAGE/TOP/path and packs STAGE/TOP into OUTPUT,
# every entry dated with the release date (the archives are not byte-for-byte reproducible).
file(REMOVE_RECURSE ${STAGE})
file(STRINGS ${MANIFEST} entries)
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" pair "${entry}")
  list(GET pair 0 src)
  list(GET pair 1 dest)
  get_filename_component(dir ${STAGE}/${TOP}/${dest} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  configure_file(${src} ${STAGE}/${TOP}/${dest} COPYONLY)
endforeach()
file(GLOB_RECURSE staged RELATIVE ${STAGE} ${STAGE}/${TOP}/*)
list(SORT staged)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar czf ${OUTPUT} --format=gnutar "--mtime=${MTIME} 00:00:00 UTC" ${staged}
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing ${OUTPUT} failed")
endif()

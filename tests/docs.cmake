# The pages' links: every relative link of README.md and docs/*.md names a file that exists and
# every #anchor a heading of its page (tests/doc_links.py); docs.links_fixture shows that the
# check finds a missing file and a missing heading, on the pages of tests/doc_links/.
find_program(DP_PYTHON3 python3)
if(DP_PYTHON3)
  add_test(NAME docs.links
           COMMAND ${DP_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/doc_links.py ${PROJECT_SOURCE_DIR})
  add_test(NAME docs.links_fixture
           COMMAND ${DP_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/doc_links_test.py
                   ${CMAKE_CURRENT_SOURCE_DIR}/doc_links.py ${CMAKE_CURRENT_SOURCE_DIR}/doc_links)
else()
  foreach(test docs.links docs.links_fixture)
    add_test(NAME ${test} COMMAND sh -c "echo 'skipped: python3 not found'; exit 77")
    set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
endif()
set_tests_properties(docs.links docs.links_fixture PROPERTIES LABELS docs)

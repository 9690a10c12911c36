add_executable(xml_text_tests ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp)
target_link_libraries(xml_text_tests PRIVATE xml GTest::gtest_main)
target_compile_definitions(xml_text_tests PRIVATE XML_TEST_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/data"
                                                  XML_FUZZ_CORPUS_DIR="${CMAKE_SOURCE_DIR}/fuzz/corpus/xml")
gtest_discover_tests(xml_text_tests DISCOVERY_TIMEOUT 60)

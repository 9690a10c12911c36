add_executable(xml_parser_tests ${CMAKE_CURRENT_LIST_DIR}/parser_test.cpp)
target_link_libraries(xml_parser_tests PRIVATE xml GTest::gtest_main)
gtest_discover_tests(xml_parser_tests DISCOVERY_TIMEOUT 60)

add_executable(xml_load_tests ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp)
target_link_libraries(xml_load_tests PRIVATE xml GTest::gtest_main)
target_compile_definitions(xml_load_tests PRIVATE XML_TEST_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/data")
gtest_discover_tests(xml_load_tests DISCOVERY_TIMEOUT 60)

add_executable(xml_storage_tests ${CMAKE_CURRENT_LIST_DIR}/storage_test.cpp)
target_link_libraries(xml_storage_tests PRIVATE xml GTest::gtest_main)
gtest_discover_tests(xml_storage_tests DISCOVERY_TIMEOUT 60)

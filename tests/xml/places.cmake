add_executable(xml_places_tests ${CMAKE_CURRENT_LIST_DIR}/places_test.cpp)
target_link_libraries(xml_places_tests PRIVATE xml GTest::gtest_main)
gtest_discover_tests(xml_places_tests DISCOVERY_TIMEOUT 60)

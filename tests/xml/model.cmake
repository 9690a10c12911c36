add_executable(xml_model_tests ${CMAKE_CURRENT_LIST_DIR}/model_test.cpp)
target_link_libraries(xml_model_tests PRIVATE xml GTest::gtest_main)
gtest_discover_tests(xml_model_tests DISCOVERY_TIMEOUT 60)

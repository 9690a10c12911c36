add_executable(msg_test ${CMAKE_CURRENT_LIST_DIR}/msg_test.cpp)
target_link_libraries(msg_test PRIVATE stack sim GTest::gtest_main)
gtest_discover_tests(msg_test DISCOVERY_TIMEOUT 60)

add_executable(msg_e2e_test ${CMAKE_CURRENT_LIST_DIR}/msg_e2e_test.cpp)
target_link_libraries(msg_e2e_test PRIVATE stack sim GTest::gtest_main)
gtest_discover_tests(msg_e2e_test DISCOVERY_TIMEOUT 60)

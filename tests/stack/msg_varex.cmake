add_executable(msg_varex_test ${CMAKE_CURRENT_LIST_DIR}/varex_test.cpp)
target_link_libraries(msg_varex_test PRIVATE stack sim GTest::gtest_main)
gtest_discover_tests(msg_varex_test DISCOVERY_TIMEOUT 60)

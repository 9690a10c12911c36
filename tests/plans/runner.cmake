add_executable(plan_runner_test ${CMAKE_CURRENT_LIST_DIR}/runner_test.cpp)
target_link_libraries(plan_runner_test PRIVATE plans GTest::gtest_main)
gtest_discover_tests(plan_runner_test DISCOVERY_TIMEOUT 60)

add_executable(plan_report_test ${CMAKE_CURRENT_LIST_DIR}/report_test.cpp)
target_link_libraries(plan_report_test PRIVATE plans GTest::gtest_main)
gtest_discover_tests(plan_report_test DISCOVERY_TIMEOUT 60)

add_executable(plan_reader_test ${CMAKE_CURRENT_LIST_DIR}/reader_test.cpp)
target_link_libraries(plan_reader_test PRIVATE plans GTest::gtest_main)
target_compile_definitions(plan_reader_test PRIVATE PLAN_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/plans/examples")
gtest_discover_tests(plan_reader_test DISCOVERY_TIMEOUT 60)

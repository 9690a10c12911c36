add_executable(cli_args_test ${CMAKE_CURRENT_LIST_DIR}/cli_args_test.cpp)
target_link_libraries(cli_args_test PRIVATE cli GTest::gtest_main)
gtest_discover_tests(cli_args_test DISCOVERY_TIMEOUT 60)

add_executable(stack_core_tests ${CMAKE_CURRENT_LIST_DIR}/core_test.cpp)
target_link_libraries(stack_core_tests PRIVATE stack platform GTest::gtest_main)
gtest_discover_tests(stack_core_tests DISCOVERY_TIMEOUT 60)

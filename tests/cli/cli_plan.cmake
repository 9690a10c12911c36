# POSIX only: brisko-cli run against brisko-board on a pty, as processes.
if(BRISKO_HAVE_PTY)
  add_executable(cli_plan_test ${CMAKE_CURRENT_LIST_DIR}/cli_plan_test.cpp)
  # plans for reading the reports back as the reader reads plans.
  target_link_libraries(cli_plan_test PRIVATE plans GTest::gtest_main Threads::Threads)
  target_compile_definitions(cli_plan_test PRIVATE BRISKO_CLI_PATH="$<TARGET_FILE:brisko-cli>"
                                                   BRISKO_BOARD_PATH="$<TARGET_FILE:brisko-board>"
                                                   PLAN_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/plans/examples")
  add_dependencies(cli_plan_test brisko-cli brisko-board)
  gtest_discover_tests(cli_plan_test DISCOVERY_TIMEOUT 60)
endif()

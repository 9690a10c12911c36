# POSIX only: brisko-cli against brisko-board on a pty, as processes.
if(BRISKO_HAVE_PTY)
  add_executable(cli_e2e_test ${CMAKE_CURRENT_LIST_DIR}/cli_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cli_output_test.cpp)
  # stack for the CRC of the frames the tests write to the board by hand.
  target_link_libraries(cli_e2e_test PRIVATE stack GTest::gtest_main Threads::Threads)
  target_compile_definitions(cli_e2e_test PRIVATE BRISKO_CLI_PATH="$<TARGET_FILE:brisko-cli>"
                                                  BRISKO_BOARD_PATH="$<TARGET_FILE:brisko-board>")
  add_dependencies(cli_e2e_test brisko-cli brisko-board)
  gtest_discover_tests(cli_e2e_test DISCOVERY_TIMEOUT 60)
endif()

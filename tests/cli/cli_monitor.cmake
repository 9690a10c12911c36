# POSIX only: brisko-cli monitor and stats against brisko-board on a pty, as processes.
if(BRISKO_HAVE_PTY)
  add_executable(cli_monitor_test ${CMAKE_CURRENT_LIST_DIR}/cli_monitor_test.cpp)
  target_link_libraries(cli_monitor_test PRIVATE monitor GTest::gtest_main Threads::Threads)
  target_compile_definitions(cli_monitor_test PRIVATE BRISKO_CLI_PATH="$<TARGET_FILE:brisko-cli>"
                                                      BRISKO_BOARD_PATH="$<TARGET_FILE:brisko-board>")
  add_dependencies(cli_monitor_test brisko-cli brisko-board)
  gtest_discover_tests(cli_monitor_test DISCOVERY_TIMEOUT 60)
endif()

# brisko-cli as a program where no pty is at hand (Windows): what needs no board. Linux runs the
# same checks, and the rest against brisko-board, in cli_e2e_test.
if(NOT BRISKO_HAVE_PTY)
  add_executable(cli_exe_test ${CMAKE_CURRENT_LIST_DIR}/cli_exe_test.cpp)
  target_link_libraries(cli_exe_test PRIVATE GTest::gtest_main Threads::Threads)
  target_compile_definitions(cli_exe_test PRIVATE BRISKO_CLI_PATH="$<TARGET_FILE:brisko-cli>")
  add_dependencies(cli_exe_test brisko-cli)
  gtest_discover_tests(cli_exe_test DISCOVERY_TIMEOUT 60)
endif()

# POSIX only: the tests write to the board's pty beside the session.
if(BRISKO_HAVE_PTY)
  add_executable(cli_session_test ${CMAKE_CURRENT_LIST_DIR}/cli_session_test.cpp)
  target_link_libraries(cli_session_test PRIVATE cli sim GTest::gtest_main)
  gtest_discover_tests(cli_session_test DISCOVERY_TIMEOUT 60)
endif()

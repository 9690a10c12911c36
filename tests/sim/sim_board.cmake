# POSIX only: the virtual board on a real pty (and brisko-board as a process).
if(BRISKO_HAVE_PTY)
  add_executable(sim_board_tests
    ${CMAKE_CURRENT_LIST_DIR}/board_protocol_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/board_fault_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/board_transport_test.cpp)
  target_link_libraries(sim_board_tests PRIVATE sim GTest::gtest_main)
  gtest_discover_tests(sim_board_tests DISCOVERY_TIMEOUT 60)
endif()

# POSIX only: the virtual board on a real pty (and brisko-board as a process).
if(BRISKO_HAVE_PTY)
  add_executable(sim_program_tests ${CMAKE_CURRENT_LIST_DIR}/board_program_test.cpp)
  target_link_libraries(sim_program_tests PRIVATE sim GTest::gtest_main)
  target_compile_definitions(sim_program_tests PRIVATE BRISKO_BOARD_PATH="$<TARGET_FILE:brisko-board>")
  add_dependencies(sim_program_tests brisko-board)
  gtest_discover_tests(sim_program_tests DISCOVERY_TIMEOUT 60)
endif()

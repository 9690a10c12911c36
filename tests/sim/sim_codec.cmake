# POSIX only: the codec is checked against the pty line helpers of board_line.h.
if(BRISKO_HAVE_PTY)
  add_executable(sim_codec_tests ${CMAKE_CURRENT_LIST_DIR}/board_codec_test.cpp ${CMAKE_CURRENT_LIST_DIR}/board_model_test.cpp)
  target_link_libraries(sim_codec_tests PRIVATE sim GTest::gtest_main)
  gtest_discover_tests(sim_codec_tests DISCOVERY_TIMEOUT 60)
endif()

# POSIX only: the driver and framing on a real pty and the kernel tty layer.
if(BRISKO_HAVE_PTY)
  add_executable(stack_serial_tests
    ${CMAKE_CURRENT_LIST_DIR}/serial_driver_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serial_framing_test.cpp)
  target_link_libraries(stack_serial_tests PRIVATE stack platform GTest::gtest_main)
  gtest_discover_tests(stack_serial_tests TEST_PREFIX "stack_serial." DISCOVERY_TIMEOUT 60)
endif()

# POSIX only: the port on a real pty, COM numbers by Linux's fixed rule and aliases.
if(BRISKO_HAVE_PTY)
  add_executable(platform_serial_tests
    ${CMAKE_CURRENT_LIST_DIR}/serial_port_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com_ports_test.cpp)
  target_link_libraries(platform_serial_tests PRIVATE platform GTest::gtest_main)
  gtest_discover_tests(platform_serial_tests TEST_PREFIX "platform_serial." DISCOVERY_TIMEOUT 60)
endif()

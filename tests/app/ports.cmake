# The port box that follows the machine, the port to start with, stale displays and reconnecting.
add_executable(window_ports_tests
  ${CMAKE_CURRENT_LIST_DIR}/window_ports_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_reconnect_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/../ui/qt_gtest_main.cpp)
target_link_libraries(window_ports_tests PRIVATE app sim Qt6::Test GTest::gtest Threads::Threads)
gtest_discover_tests(window_ports_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

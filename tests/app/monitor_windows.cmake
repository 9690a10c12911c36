add_executable(monitor_window_tests
  ${CMAKE_CURRENT_LIST_DIR}/monitor_window_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plot_window_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/../ui/qt_gtest_main.cpp)
target_compile_definitions(monitor_window_tests PRIVATE BRISKO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(monitor_window_tests PRIVATE app sim Qt6::Test GTest::gtest Threads::Threads)
gtest_discover_tests(monitor_window_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

add_executable(ui_tests
  ${CMAKE_CURRENT_LIST_DIR}/dialog_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tooltips_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trackbar_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_thread_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_gtest_main.cpp)
target_link_libraries(ui_tests PRIVATE ui controls resources Qt6::Test GTest::gtest Threads::Threads)
target_compile_definitions(ui_tests PRIVATE BRISKO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
gtest_discover_tests(ui_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

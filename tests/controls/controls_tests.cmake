add_executable(controls_tests
  ${CMAKE_CURRENT_LIST_DIR}/dig_gate_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/num_spin_ctrl_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ui/qt_gtest_main.cpp)
target_link_libraries(controls_tests PRIVATE controls ui resources Qt6::Test GTest::gtest)
target_compile_definitions(controls_tests PRIVATE BRISKO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
gtest_discover_tests(controls_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

add_executable(live_tests
  ${CMAKE_CURRENT_LIST_DIR}/live_dispatch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_outputs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_panels_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_screenshot_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/../ui/qt_gtest_main.cpp)
target_compile_definitions(live_tests PRIVATE BRISKO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots"
                                              BRISKO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(live_tests PRIVATE app sim Qt6::Test GTest::gtest Threads::Threads)
gtest_discover_tests(live_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

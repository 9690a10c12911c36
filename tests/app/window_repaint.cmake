# What the window repaints while values stream, and that the screen then shows the full picture.
add_executable(window_repaint_tests
  ${CMAKE_CURRENT_LIST_DIR}/window_repaint_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reading_paint_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/../ui/qt_gtest_main.cpp)
target_link_libraries(window_repaint_tests PRIVATE app sim Qt6::Test GTest::gtest Threads::Threads)
gtest_discover_tests(window_repaint_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
# Once more at a fractional scale, where edges fall inside device pixels.
gtest_discover_tests(window_repaint_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX "scale1.5."
                     PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=1.5")

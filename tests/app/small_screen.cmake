# The window on a screen smaller than itself: a program of its own, for its own offscreen screen.
add_executable(small_screen_tests
  ${CMAKE_CURRENT_LIST_DIR}/small_screen_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/../ui/qt_gtest_main.cpp)
target_compile_definitions(small_screen_tests PRIVATE "BRISKO_TEST_SCREEN=800, 600")
target_link_libraries(small_screen_tests PRIVATE app sim Qt6::Test GTest::gtest Threads::Threads)
gtest_discover_tests(small_screen_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

add_executable(window_tests
  ${CMAKE_CURRENT_LIST_DIR}/window_layout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_connect_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_keys_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_pixels_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_access_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/../ui/qt_gtest_main.cpp)
target_link_libraries(window_tests PRIVATE app sim Qt6::Test GTest::gtest Threads::Threads)
target_compile_definitions(window_tests PRIVATE BRISKO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(window_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
target_compile_definitions(window_tests PRIVATE BRISKO_BOARD_PATH="$<TARGET_FILE:brisko-board>")
add_dependencies(window_tests brisko-board)

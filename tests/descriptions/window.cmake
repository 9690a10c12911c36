# The loader driving the real window: needs Qt.
if(BRISKO_QT)
  add_executable(descriptions_window_tests
    ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/../ui/qt_gtest_main.cpp)
  target_link_libraries(descriptions_window_tests PRIVATE app sim descriptions Qt6::Test GTest::gtest Threads::Threads)
  target_compile_definitions(descriptions_window_tests PRIVATE BRISKO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(descriptions_window_tests TEST_PREFIX "descriptions." DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

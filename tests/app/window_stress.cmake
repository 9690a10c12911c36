add_executable(window_stress_test
  ${CMAKE_CURRENT_LIST_DIR}/window_stress_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/../ui/qt_gtest_main.cpp)
target_link_libraries(window_stress_test PRIVATE app sim Qt6::Test GTest::gtest Threads::Threads)
gtest_discover_tests(window_stress_test DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)

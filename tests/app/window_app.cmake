add_executable(window_app_test ${CMAKE_CURRENT_LIST_DIR}/window_app_test.cpp)
target_link_libraries(window_app_test PRIVATE app GTest::gtest Threads::Threads)
gtest_discover_tests(window_app_test DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

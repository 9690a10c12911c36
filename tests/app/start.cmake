# The brisko program's command line, and the program started with --port as the operator would.
add_executable(brisko_options_tests ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp)
target_link_libraries(brisko_options_tests PRIVATE app GTest::gtest_main Threads::Threads)
target_compile_definitions(brisko_options_tests PRIVATE BRISKO_PATH="$<TARGET_FILE:brisko>"
                                                        BRISKO_BOARD_PATH="$<TARGET_FILE:brisko-board>")
add_dependencies(brisko_options_tests brisko brisko-board)
gtest_discover_tests(brisko_options_tests DISCOVERY_TIMEOUT 60)

add_executable(window_start_test ${CMAKE_CURRENT_LIST_DIR}/window_start_test.cpp)
target_link_libraries(window_start_test PRIVATE app sim Qt6::Test GTest::gtest_main Threads::Threads)
gtest_discover_tests(window_start_test DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

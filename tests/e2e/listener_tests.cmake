# The real binary's listener under descriptor limits.
add_executable(e2e_listener_tests ${CMAKE_CURRENT_LIST_DIR}/listener_test.cc)
target_link_libraries(e2e_listener_tests PRIVATE moltrix_test_support GTest::gtest_main
                      Boost::headers Threads::Threads)
target_compile_definitions(e2e_listener_tests PRIVATE MOLTRIX_BINARY="$<TARGET_FILE:moltrix>")
add_dependencies(e2e_listener_tests moltrix)
gtest_discover_tests(e2e_listener_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)

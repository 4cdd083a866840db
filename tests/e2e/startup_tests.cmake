# Start-up tests of the real moltrix binary.
add_executable(e2e_startup_tests ${CMAKE_CURRENT_LIST_DIR}/startup_test.cc)
target_link_libraries(e2e_startup_tests PRIVATE moltrix_test_support GTest::gtest_main
                      Boost::headers Threads::Threads)
target_compile_definitions(e2e_startup_tests PRIVATE MOLTRIX_BINARY="$<TARGET_FILE:moltrix>"
                           MOLTRIX_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
add_dependencies(e2e_startup_tests moltrix)
gtest_discover_tests(e2e_startup_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)

# Start-up with a web configuration file.
add_executable(e2e_web_config_tests ${CMAKE_CURRENT_LIST_DIR}/web_config_startup_test.cc)
target_link_libraries(e2e_web_config_tests PRIVATE moltrix_test_support GTest::gtest_main
                      Boost::headers OpenSSL::SSL)
target_include_directories(e2e_web_config_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(e2e_web_config_tests PRIVATE MOLTRIX_BINARY="$<TARGET_FILE:moltrix>")
add_dependencies(e2e_web_config_tests moltrix)
gtest_discover_tests(e2e_web_config_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)

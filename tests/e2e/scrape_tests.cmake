# End-to-end scrape tests: build/moltrix against build/hdbsim, scraped over HTTP.
add_executable(e2e_scrape_tests ${CMAKE_CURRENT_LIST_DIR}/scrape_test.cc
                                ${CMAKE_CURRENT_LIST_DIR}/scrape_support.cc)
target_link_libraries(e2e_scrape_tests PRIVATE collector_test_support moltrix_metrics_proto
                      moltrix_metricsdoc GTest::gtest_main nlohmann_json::nlohmann_json)
target_include_directories(e2e_scrape_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(e2e_scrape_tests PRIVATE
  MOLTRIX_BINARY="$<TARGET_FILE:moltrix>"
  MOLTRIX_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden"
  MOLTRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  MOLTRIX_PROMTOOL="${MOLTRIX_PROMTOOL_PATH}"
  MAKE_TLS_CERTS="${PROJECT_SOURCE_DIR}/tests/hdb/make_tls_certs.sh")
add_dependencies(e2e_scrape_tests moltrix hdbsim)
gtest_discover_tests(e2e_scrape_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)

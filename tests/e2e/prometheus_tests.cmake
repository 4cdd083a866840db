# A real Prometheus server scraping moltrix against hdbsim, once per exposition format.
add_executable(prometheus_proxy ${CMAKE_CURRENT_LIST_DIR}/prometheus_proxy.cc)
target_link_libraries(prometheus_proxy PRIVATE Threads::Threads)
foreach(mode text protobuf https)
  add_test(NAME e2e_prometheus_${mode}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/prometheus_test.sh ${mode}
                   $<TARGET_FILE:moltrix> $<TARGET_FILE:hdbsim> $<TARGET_FILE:prometheus_proxy>
                   ${CMAKE_SOURCE_DIR}/demo/hana-demo.json
                   ${CMAKE_SOURCE_DIR}/deploy/prometheus/moltrix-alerts.yml)
  set_tests_properties(e2e_prometheus_${mode} PROPERTIES
                       LABELS slow TIMEOUT 240 SKIP_RETURN_CODE 77)
endforeach()

# A realm round trip beside a raw libcurl easy GET of the same URL, and one message through the
# gateway connector and the gate server peer beside a raw TCP ping-pong. The peers are test
# peers, built with the tests.
if(TARGET vorna_peer_gate)
  vorna_bench(rime_connector SOURCES ${CMAKE_CURRENT_LIST_DIR}/rime_connector_bench.cpp
              DEPS vorna_rime vorna_peer_gate CURL::libcurl)
  target_include_directories(bench_rime_connector PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()

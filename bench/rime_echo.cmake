# One gate message echoed by the loopback gate server peer per iteration (encrypted, LZ4),
# beside a raw TCP ping-pong of the same payload. The gate server is a test peer, built with
# the tests.
if(TARGET vorna_peer_gate)
  vorna_bench(rime_echo SOURCES ${CMAKE_CURRENT_LIST_DIR}/rime_echo_bench.cpp
              DEPS vorna_rime vorna_peer_gate)
  target_include_directories(bench_rime_echo PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()

# The common connections of kinds 1 and 2 (older interface over a slim-client or direct Brel
# connector) echoing on loopback against their servers, beside a raw TCP ping-pong.
vorna_bench(access SOURCES access_bench.cpp DEPS vorna_access vorna_peer_slim vorna_peer_brel)
target_include_directories(bench_access PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# The direct Brel transport's echo round trip through the loopback Brel server, with and
# without its cipher, beside a raw TCP ping-pong of the same payloads.
vorna_bench(connector_brel SOURCES ${CMAKE_CURRENT_LIST_DIR}/connector_brel_bench.cpp
            DEPS vorna_connector vorna_peer_brel)
target_include_directories(bench_connector_brel PRIVATE ${PROJECT_SOURCE_DIR}/tests)

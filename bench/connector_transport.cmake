# The plain-client and slim-client transports' loopback round trip through the transport
# interface against their access servers, beside a raw TCP ping-pong of the same payloads.
vorna_bench(connector_transport SOURCES connector_transport_bench.cpp
            DEPS vorna_connector vorna_peer_plain vorna_peer_slim)
target_include_directories(bench_connector_transport PRIVATE ${PROJECT_SOURCE_DIR}/tests)

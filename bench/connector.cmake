# The connector's echo and ping on loopback (manual and automatic update) against the plain
# access server, beside raw TCP and ENet reliable ping-pongs, and the observer proxy's cost.
find_library(ENET_LIBRARY enet)
if(ENET_LIBRARY)
  vorna_bench(connector SOURCES connector_bench.cpp DEPS vorna_connector vorna_peer_plain ${ENET_LIBRARY})
  target_include_directories(bench_connector PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()

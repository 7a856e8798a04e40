# Calls through the RPC connector over a kind 1 access connection to the loopback RPC peer
# (pipelined asynchronous calls per second, Block latency), beside Apache Thrift's C++ server and
# client doing the same echo calls over plain loopback TCP.
find_library(THRIFT_LIBRARY thrift)
if(THRIFT_LIBRARY AND TARGET vorna_peer_rpc)
  vorna_bench(rpc_connector SOURCES rpc_connector_bench.cpp
              DEPS vorna_rpc vorna_peer_rpc ${THRIFT_LIBRARY})
  target_include_directories(bench_rpc_connector PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()

# The RPC binary and JSON protocols beside Apache Thrift's C++ protocols over its memory buffer,
# in the same program (Thrift is linked into the benchmark only).
find_library(THRIFT_LIBRARY thrift REQUIRED)
vorna_bench(rpc SOURCES rpc_bench.cpp DEPS vorna_rpc ${THRIFT_LIBRARY})

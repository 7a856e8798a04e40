# The RPC wire suite checks our binary and JSON protocols against Apache Thrift's C++ library,
# linked into the test program only (never into the SDK).
if(TARGET test_rpc_wire)
  find_library(THRIFT_LIBRARY thrift REQUIRED)
  target_link_libraries(test_rpc_wire PRIVATE ${THRIFT_LIBRARY})
endif()

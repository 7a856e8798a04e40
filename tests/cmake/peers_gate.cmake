# The gate server peer (control messages from the gate schema's generated classes; its own
# packet, AES and LZ4 code) and its tests, whose transform vectors come from Debian's python3
# with python3-cryptography and python3-lz4.
if(TARGET vorna_rime_proto)
  vorna_peer(gate DIR peers/gate
             DEPS vorna_peer_common vorna_rime_proto OpenSSL::Crypto PkgConfig::LZ4)
  vorna_test(peers_gate DIR peers/gate_test DEPS vorna_peer_gate)
  if(TARGET test_peers_gate)
    target_compile_definitions(test_peers_gate PRIVATE
      GATE_VECTORS_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/peers/gate_test/gate_vectors.py")
  endif()
endif()

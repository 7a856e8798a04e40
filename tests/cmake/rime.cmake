# The gate client: packet format, transforms (checked against Debian's python3-cryptography and
# python3-lz4), stream framing and the session flows over loopback.
vorna_test(rime DIR rime DEPS vorna_rime OpenSSL::Crypto PkgConfig::LZ4)
# The reference script by absolute path: the suite runs in a fresh temporary directory.
if(TARGET test_rime)
  target_compile_definitions(test_rime PRIVATE
    RIME_VECTORS_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/rime/rime_vectors.py")
endif()
# Whole sessions against the gate server peer.
if(TARGET test_rime AND TARGET vorna_peer_gate)
  target_link_libraries(test_rime PRIVATE vorna_peer_gate)
endif()
# The realm client and the gateway connector: scripted HTTP answers, the gate server peer, the
# session cache file and the records.
vorna_test(rime_connector DIR rime_connector DEPS vorna_rime CURL::libcurl PkgConfig::JSONCPP)
if(TARGET test_rime_connector AND TARGET vorna_peer_gate AND TARGET vorna_peer_realm)
  target_link_libraries(test_rime_connector PRIVATE vorna_peer_gate vorna_peer_realm)
endif()

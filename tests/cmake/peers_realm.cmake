# The realm HTTP(S) server peer (Debian's python3, driven through its standard input by a small
# launcher) and its own tests, which talk to it with libcurl's easy interface.
vorna_peer(realm DIR peers/realm DEPS PkgConfig::JSONCPP)
vorna_test(peers_realm DIR peers/realm_test DEPS vorna_peer_realm CURL::libcurl)
# The script by absolute path: suites run in a fresh temporary directory, and __FILE__ may be
# relative under ccache.
if(TARGET vorna_peer_realm)
  target_compile_definitions(vorna_peer_realm PRIVATE
    REALM_SERVER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/peers/realm/realm_server.py")
endif()

# The directory server peer: a "DirService" handler on the RPC peer, and its own tests.
vorna_peer(dir DIR peers/dir DEPS vorna_peer_rpc)
vorna_test(peers_dir DIR peers/dir_test DEPS vorna_peer_dir)
if(TARGET test_peers_dir)
  target_compile_definitions(test_peers_dir PRIVATE
    VORNA_DIR_REFERENCE="${CMAKE_CURRENT_SOURCE_DIR}/peers/dir_test/dir_reference.py")
endif()

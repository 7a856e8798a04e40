# The directory server peer: a "DirService" handler on the RPC peer, and its own tests.
vorna_peer(dir DIR peers/dir DEPS vorna_peer_rpc)
vorna_test(peers_dir DIR peers/dir_test DEPS vorna_peer_dir)

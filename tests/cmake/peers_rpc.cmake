# The RPC and address server peers: payload handlers on the slim and direct Brel peers.
vorna_peer(rpc DIR peers/rpc DEPS vorna_peer_slim vorna_peer_brel vorna_rpc)
vorna_test(peers_rpc DIR peers/rpc_test DEPS vorna_peer_rpc)

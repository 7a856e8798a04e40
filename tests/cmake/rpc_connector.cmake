# The RPC connector, address service and cache and the default name service; end to end
# against the loopback RPC and address server peers.
vorna_test(rpc_connector DIR rpc/connector DEPS vorna_rpc vorna_peer_rpc)

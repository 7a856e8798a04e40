# The threaded protocol engine against the loopback slim access server and a scripted client.
vorna_test(access_engine DIR access/engine DEPS vorna_access vorna_peer_slim)

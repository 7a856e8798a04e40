# The scripted server of the user-space TCP and its carriers: the in-memory lossy network
# (headers under tests/lwip/support/) and real UDP on 127.0.0.1.
vorna_peer(lwip DIR peers/lwip DEPS vorna_base)
vorna_test(peers_lwip DIR peers/lwip_test DEPS vorna_peer_lwip vorna_lwip)

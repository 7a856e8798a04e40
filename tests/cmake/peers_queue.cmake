# The login-queue server peer: a JSON script on top of the plain access server.
vorna_peer(queue DIR peers/queue DEPS vorna_peer_plain PkgConfig::JSONCPP OpenSSL::Crypto)
vorna_test(peers_queue DIR peers/queue_test DEPS vorna_peer_queue vorna_connector)

# The threaded protocol engine: messages per second through the engine thread and the loopback
# slim access server, beside a raw TCP ping-pong. The access server is a test peer, built with the
# tests.
if(TARGET vorna_peer_slim)
  vorna_bench(access_engine SOURCES access_engine_bench.cpp DEPS vorna_access vorna_peer_slim)
endif()

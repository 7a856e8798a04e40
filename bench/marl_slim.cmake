# The slim protocol client: its LZ4 path beside raw LZ4, and a loopback echo through the slim
# access server beside a raw TCP ping-pong. The access server is a test peer, built with the tests.
if(TARGET vorna_peer_slim)
  vorna_bench(marl_slim SOURCES marl_slim_bench.cpp DEPS vorna_marl vorna_peer_slim PkgConfig::LZ4)
endif()

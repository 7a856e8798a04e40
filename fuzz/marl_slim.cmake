# The slim protocol client's receive path after a completed handshake, fed with arbitrary server
# bytes through a scripted connection object.
vorna_fuzz(marl_slim SOURCES marl_slim_fuzz.cpp DEPS vorna_marl)
# The slim client's whole handshake (key exchange, authentication, queue, notices, BINGO) and
# its resume over new connections, every server answer taken from the input.
vorna_fuzz(marl_slim_handshake SOURCES marl_slim_handshake_fuzz.cpp DEPS vorna_marl)

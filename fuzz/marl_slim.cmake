# The slim protocol client's receive path after a completed handshake, fed with arbitrary server
# bytes through a scripted connection object.
vorna_fuzz(marl_slim SOURCES marl_slim_fuzz.cpp DEPS vorna_marl)

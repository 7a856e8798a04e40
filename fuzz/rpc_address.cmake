# The address server's reply as the address service decodes it.
vorna_fuzz(rpc_address SOURCES rpc_address_fuzz.cpp DEPS vorna_rpc)

# The RPC protocol readers over arbitrary bytes, and the records of the older connection and
# name-service interfaces.
vorna_fuzz(rpc_protocol SOURCES rpc_protocol_fuzz.cpp DEPS vorna_rpc)
vorna_fuzz(access_records SOURCES access_records_fuzz.cpp DEPS vorna_access)

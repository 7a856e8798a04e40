# The RPC protocol readers over arbitrary bytes, and the records of the older connection and
# name-service interfaces.
vorna_fuzz(rpc_protocol SOURCES rpc_protocol_fuzz.cpp DEPS vorna_rpc)
vorna_fuzz(access_records SOURCES access_records_fuzz.cpp DEPS vorna_access)
# What the server sends to the RPC connector: replies matched to pending calls, unknown ids,
# exception replies, calls from the server answered with an exception reply.
vorna_fuzz(rpc_connector SOURCES rpc_connector_fuzz.cpp DEPS vorna_rpc)

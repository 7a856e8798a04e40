# The directory service's node data: a tree of 1,000 nodes decoded from its 0xAA and 0x99
# records, beside reading the same values as a list of structs with the RPC binary protocol.
vorna_bench(morvi SOURCES morvi_bench.cpp DEPS vorna_morvi)

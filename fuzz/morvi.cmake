# The directory service's decoders: the node data of a tree and the DirTreeResult reply.
vorna_fuzz(morvi_node SOURCES morvi_node_fuzz.cpp DEPS vorna_morvi)
vorna_fuzz(morvi_reply SOURCES morvi_reply_fuzz.cpp DEPS vorna_morvi)

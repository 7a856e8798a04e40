# The user-space TCP: its datagram reader and input stage, and the tunables file reader.
vorna_fuzz(lwip_datagram SOURCES lwip_datagram_fuzz.cpp DEPS vorna_lwip)
vorna_fuzz(lwip_tunables SOURCES lwip_tunables_fuzz.cpp DEPS vorna_lwip)

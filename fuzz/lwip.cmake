# The user-space TCP: its datagram reader and input stage, and the tunables file reader.
vorna_fuzz(lwip_datagram SOURCES lwip_datagram_fuzz.cpp DEPS vorna_lwip)
vorna_fuzz(lwip_tunables SOURCES lwip_tunables_fuzz.cpp DEPS vorna_lwip)
# The TCP core on hostile datagrams: an established connection's input, and input with no
# connection. The archive is linked whole for its process-wide objects.
vorna_fuzz(lwip_tcp_input SOURCES lwip_tcp_input_fuzz.cpp DEPS $<LINK_LIBRARY:WHOLE_ARCHIVE,vorna_lwip>)
target_include_directories(fuzz_lwip_tcp_input PRIVATE ${PROJECT_SOURCE_DIR}/tests)

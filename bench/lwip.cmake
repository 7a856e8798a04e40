# The user-space TCP: check value and CRC-32C per datagram beside the SSE4.2 instruction, timer
# arming against the number of armed timers, one stack turn with no work. The archive is linked
# whole, as the shared library links it.
vorna_bench(lwip SOURCES lwip_bench.cpp DEPS $<LINK_LIBRARY:WHOLE_ARCHIVE,vorna_lwip>)
# The TCP core per segment: ip_input of a data segment, an output pass, a pure ACK with 9 SACK
# words, beside kernel TCP on loopback.
vorna_bench(lwip_tcp SOURCES lwip_tcp_bench.cpp DEPS $<LINK_LIBRARY:WHOLE_ARCHIVE,vorna_lwip>)
target_include_directories(bench_lwip_tcp PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# CPU of the idle stack thread, with no socket and with one connection that gets no answer.
vorna_bench(lwip_thread SOURCES lwip_thread_bench.cpp DEPS $<LINK_LIBRARY:WHOLE_ARCHIVE,vorna_lwip>)

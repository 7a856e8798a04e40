# The user-space TCP's own suite. The archive is linked whole, as the shared library links it,
# so that its process-wide objects are the ones the library would have.
vorna_test(lwip DIR lwip DEPS $<LINK_LIBRARY:WHOLE_ARCHIVE,vorna_lwip> vorna_peer_lwip)
# The TCP core against scripted servers on the in-memory network (its own program: its logger
# takes errors only).
vorna_test(lwip_tcp DIR lwip_tcp DEPS $<LINK_LIBRARY:WHOLE_ARCHIVE,vorna_lwip> vorna_peer_lwip)
# The stack factory, its thread and the two "lwip://" transports, on the in-memory network and
# on real UDP against the server TCP.
vorna_test(lwip_transport DIR lwip_transport
           DEPS $<LINK_LIBRARY:WHOLE_ARCHIVE,vorna_lwip> vorna_peer_lwip vorna_peer_plain)
# A connector's direct Brel transport over "lwip://" (its own program: the connector suites'
# environment routes callbacks through the manual queue).
vorna_test(lwip_connector DIR lwip_connector
           DEPS $<LINK_LIBRARY:WHOLE_ARCHIVE,vorna_lwip> vorna_peer_lwip vorna_peer_brel)
if(TARGET test_lwip_connector)
  target_sources(test_lwip_connector PRIVATE
                 ${CMAKE_CURRENT_SOURCE_DIR}/connector/connector/ConnectorTestSupport.cpp)
endif()

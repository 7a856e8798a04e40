# The connector suite: scripted-transport tests and end-to-end runs against the loopback peers.
vorna_test(connector DIR connector/connector DEPS vorna_connector vorna_peer_plain vorna_peer_slim)
# Connect statistics reach the fake report library, which the suite loads through dlopen.
if(TARGET test_connector AND TARGET vorna_fake_report)
  add_dependencies(test_connector vorna_fake_report)
  target_compile_definitions(test_connector PRIVATE
    VORNA_FAKE_REPORT_PATH="$<TARGET_FILE:vorna_fake_report>")
endif()
# The direct Brel transport's peer.
if(TARGET test_connector AND TARGET vorna_peer_brel)
  target_link_libraries(test_connector PRIVATE vorna_peer_brel)
endif()

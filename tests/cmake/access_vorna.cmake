# The engine connection (the older interface over the threaded engine) against the loopback
# slim access server, with its connection statistics read back from the fake report library.
vorna_test(access_vorna DIR access/vorna DEPS vorna_access vorna_peer_slim)
if(TARGET test_access_vorna AND TARGET vorna_fake_report)
  add_dependencies(test_access_vorna vorna_fake_report)
  target_compile_definitions(test_access_vorna PRIVATE
    VORNA_FAKE_REPORT_PATH="$<TARGET_FILE:vorna_fake_report>")
endif()

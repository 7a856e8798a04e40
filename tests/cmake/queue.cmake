# The login queue: messages, records, timers and the service over a scripted connector, with
# the fake report library for the report events.
vorna_test(queue DIR queue DEPS vorna_queue vorna_peer_queue)
if(TARGET test_queue AND TARGET vorna_fake_report)
  add_dependencies(test_queue vorna_fake_report)
  target_compile_definitions(test_queue PRIVATE
    VORNA_FAKE_REPORT_PATH="$<TARGET_FILE:vorna_fake_report>")
endif()

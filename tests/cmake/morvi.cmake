# The directory service: wire forms, records and conversions; the service end to end against
# the loopback directory peer, with the fake report library.
vorna_test(morvi_wire DIR morvi/wire DEPS vorna_morvi)
if(TARGET test_morvi_wire)
  target_include_directories(test_morvi_wire PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/morvi)
  target_compile_definitions(test_morvi_wire PRIVATE
    VORNA_MORVI_CALL_REFERENCE="${CMAKE_CURRENT_SOURCE_DIR}/morvi/wire/dir_call_reference.py")
endif()
vorna_test(morvi_service DIR morvi/service DEPS vorna_morvi vorna_peer_dir)
if(TARGET test_morvi_service AND TARGET vorna_fake_report)
  add_dependencies(test_morvi_service vorna_fake_report)
  target_compile_definitions(test_morvi_service PRIVATE
    VORNA_FAKE_REPORT_PATH="$<TARGET_FILE:vorna_fake_report>")
endif()

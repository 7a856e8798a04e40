# The scripted server of the user-space TCP and its carriers: the in-memory lossy network
# (headers under tests/lwip/support/) and real UDP on 127.0.0.1.
vorna_peer(lwip DIR peers/lwip DEPS vorna_base)

# The peer's own suites link no part of the client stack, so the server is tested apart from
# the client it serves; only the suite that runs the stack's datagram I/O on the in-memory
# network links the stack.
set(peers_lwip_dir ${CMAKE_CURRENT_SOURCE_DIR}/peers/lwip_test)
file(GLOB peers_lwip_sources CONFIGURE_DEPENDS ${peers_lwip_dir}/*.cpp)
list(REMOVE_ITEM peers_lwip_sources ${peers_lwip_dir}/NetworkIoLoopTest.cpp)
foreach(suite peers_lwip peers_lwip_io)
  if(suite STREQUAL peers_lwip)
    add_executable(test_${suite} ${peers_lwip_sources})
    target_link_libraries(test_${suite} PRIVATE vorna_peer_lwip)
  else()
    add_executable(test_${suite} ${peers_lwip_dir}/NetworkIoLoopTest.cpp)
    target_link_libraries(test_${suite} PRIVATE vorna_peer_lwip vorna_lwip)
  endif()
  target_include_directories(test_${suite} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${suite} PRIVATE GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${suite} COMMAND ${PROJECT_SOURCE_DIR}/tests/launch $<TARGET_FILE:test_${suite}>)
  set_tests_properties(${suite} PROPERTIES TIMEOUT 600)
endforeach()

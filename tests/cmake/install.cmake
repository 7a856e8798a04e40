# The installed package: headers, package configuration and a consumer built against them.
# The consumer is compiled with this build's sanitizer flags, since the library needs their
# runtimes.
set(vorna_consumer_flags "")
if(VORNA_SANITIZE)
  set(vorna_consumer_flags "-fsanitize=address,undefined")
elseif(VORNA_TSAN)
  set(vorna_consumer_flags "-fsanitize=thread")
endif()
# The README's API example is built too and, when the demo is built, run against the demo peer
# (a target of the examples folder, which is added after this one).
set(vorna_demo_peer "")
if(VORNA_EXAMPLES)
  set(vorna_demo_peer $<TARGET_FILE:vorna_demo_peer>)
endif()
add_test(NAME install
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh ${PROJECT_BINARY_DIR}
                 ${CMAKE_CXX_COMPILER} ${CMAKE_CURRENT_SOURCE_DIR}/install/consumer
                 "${vorna_consumer_flags}" ${PROJECT_SOURCE_DIR}/README.md "${vorna_demo_peer}")
set_tests_properties(install PROPERTIES TIMEOUT 600)

# The installed package: headers, package configuration and a consumer built against them.
# The consumer is compiled with this build's sanitizer flags, since the library needs their
# runtimes.
set(vorna_consumer_flags "")
if(VORNA_SANITIZE)
  set(vorna_consumer_flags "-fsanitize=address,undefined")
elseif(VORNA_TSAN)
  set(vorna_consumer_flags "-fsanitize=thread")
endif()
add_test(NAME install
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh ${PROJECT_BINARY_DIR}
                 ${CMAKE_CXX_COMPILER} ${CMAKE_CURRENT_SOURCE_DIR}/install/consumer
                 "${vorna_consumer_flags}")
set_tests_properties(install PROPERTIES TIMEOUT 600)

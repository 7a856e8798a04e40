# Small messages and a bulk transfer through an impaired path (loss, delay), run by
# scripts/bench-lwip-loss (needs root): the user-space TCP against the server TCP of the test
# peers, beside kernel TCP and KCP. Not run by the test script.
if(TARGET vorna_peer_lwip)
  vorna_bench(lwip_loss SOURCES lwip_loss/lwip_loss.cpp
              DEPS $<LINK_LIBRARY:WHOLE_ARCHIVE,vorna_lwip> vorna_peer_lwip)
  target_include_directories(bench_lwip_loss PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()

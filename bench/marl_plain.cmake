# The plain client's loopback round trip through the plain access server, beside raw TCP and
# the raw cipher and compression calls on the same payloads.
vorna_bench(marl_plain SOURCES marl_plain_bench.cpp
            ${PROJECT_SOURCE_DIR}/tests/marl/plain/PlainTestSupport.cpp
            DEPS vorna_marl vorna_peer_plain OpenSSL::Crypto PkgConfig::LZ4 ZLIB::ZLIB)
target_include_directories(bench_marl_plain PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# The gate packages (head and control message) beside raw protobuf of the same message, and
# the per-package LZ4 + AES transform beside raw LZ4 + EVP on the same bytes.
vorna_bench(rime SOURCES ${CMAKE_CURRENT_LIST_DIR}/rime_bench.cpp
            DEPS vorna_rime OpenSSL::Crypto PkgConfig::LZ4)

# The packet ciphers per packet beside raw EVP AES-128-CBC on the same bytes.
vorna_bench(marl_cipher SOURCES ${CMAKE_CURRENT_LIST_DIR}/marl_cipher_bench.cpp
            DEPS vorna_marl OpenSSL::Crypto)

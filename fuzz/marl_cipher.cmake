# The packet ciphers' decryptions and the shared-secret computation fed with hostile bytes.
vorna_fuzz(marl_cipher SOURCES ${CMAKE_CURRENT_LIST_DIR}/marl_cipher_fuzz.cpp DEPS vorna_marl)

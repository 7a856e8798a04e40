#pragma once

#include <cstdint>

// Constants of the Marl packet ciphers that the protocol clients, the direct Brel transport and
// the loopback test peers share. Changing one changes the wire.

// The fixed initialisation vector of encryption method 3 (AES-CBC with the marker trailer).
// Every peer that speaks method 3 (access servers, the direct Brel transport's server) uses the
// same 16 bytes: the ASCII text "VornaMarl-M3-IV!".
inline constexpr uint8_t kMarlMethod3Iv[16] = {0x56, 0x6F, 0x72, 0x6E, 0x61, 0x4D, 0x61, 0x72,
                                               0x6C, 0x2D, 0x4D, 0x33, 0x2D, 0x49, 0x56, 0x21};

// The marker that ends every method-3 trailer, just before its count byte.
inline constexpr char kMarlTrailerMarker[5] = {'t', 'r', 'e', 'f', 'a'};

// The encryption methods carried in the ACK.
inline constexpr int kMarlEncNone = 0;     // payload copied
inline constexpr int kMarlEncTrailer = 3;  // AES-CBC, fixed IV, marker trailer
inline constexpr int kMarlEncFramed = 4;   // framed two-level chaining over AES blocks

// AES block size.
inline constexpr int kMarlAesBlock = 16;

// Largest Diffie-Hellman prime, public value and shared secret in bytes.
inline constexpr int kMarlDhMaxBnSize = 64;   // prime and public value
inline constexpr int kMarlDhMaxSecret = 128;  // shared secret

// Largest session key a packet may carry; the AES key is its first 16 bytes.
inline constexpr int kMarlMaxSessionKey = 128;
inline constexpr int kMarlAesKeyLength = 16;

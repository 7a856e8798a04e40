#pragma once

#include <cstdint>

struct marlapi_taes_key;

// The gate client's byte transforms: AES-128-CBC with a zero IV and count padding, LZ4 block
// compression, and base64url for tickets. Each writes into a caller buffer of given capacity
// and allocates nothing.

namespace rimeclt {

// Installs the first 16 bytes of a key text as the AES key. failCode for a null or short text
// (fewer than 16 bytes would be read past their end) or a failed set-up.
inline constexpr int kRimeAesKeyLen = 16;
int rimeclt_internal_install_key(marlapi_taes_key* key, const char* text, int length, int failCode);

// Encrypts (type 2) or copies (type 1) input into output; *capacity is the room on entry and
// the bytes written on success. -2 null input/output/capacity, length 0 or capacity <= 0;
// type 1: -21 capacity below the length; type 2: any failure -32 (encrypt) or -33 (decrypt);
// other types -29. The padding is p = 16 - n mod 16 bytes of value p; decryption takes the last
// plain byte as p, refuses p > 16 and checks no other pad byte (a server may pad that way).
int rimeclt_internal_encrypt(marlapi_taes_key* key, const char* input, int length, char* output,
                             int* capacity, int type);
int rimeclt_internal_decrypt(marlapi_taes_key* key, const char* input, int length, char* output,
                             int* capacity, int type);

// LZ4 block compression with the compress type of the handle (only 2 compresses): -2 another
// type or a bad argument; -49 when the worst-case bound exceeds the capacity or LZ4 fails.
int rimeclt_internal_compress(int compressType, const char* input, int length, char* output,
                              int* capacity);
// LZ4 safe block decompression within the capacity: -50 when it fails.
int rimeclt_internal_decompress(const char* input, int length, char* output, int* capacity);

// Base64url (RFC 4648 URL-safe alphabet, "=" padding). Both zero-fill the output over its
// capacity first and end the result with a zero byte.
// Encode: the number of characters; -1 null argument; -3 when a group of 4 characters and the
// terminator do not fit (the output is emptied). A capacity of 0 means no limit.
int base64url_encode(char* output, int capacity, const uint8_t* bytes, int length);
// Decode: the number of bytes; -1 null argument; -2 a character outside the alphabet ("=" in
// the first two places of a group included) or 1 to 3 characters left over; -3 when a byte and
// the terminator do not fit. A group with "=" third gives one byte, with "=" fourth two bytes,
// and either ends the decoding: the rest of the text is ignored.
int base64url_decode(uint8_t* output, int capacity, const char* text, int length);

}  // namespace rimeclt

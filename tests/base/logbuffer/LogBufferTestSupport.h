#pragma once

// Shared pieces of the log block tests: the key pairs, an independent decoder (a python3 script
// run on a file), a wall clock the test sets, and file helpers.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace logbuffer_test {

// The key pair made for this library's log blocks (its public half is built in) and a second
// pair that tests hand over explicitly.
extern const char* const kProjectPrivateKey;
extern const char* const kProjectPublicKey;
extern const char* const kTestPrivateKey;
extern const char* const kTestPublicKey;

struct DecodedBlock {
  uint64_t offset = 0;
  int marker = 0;
  int seq = 0;
  int beginHour = 0;
  int endHour = 0;
  uint64_t length = 0;
  std::string payload;  // decrypted and inflated
};

struct DecodeResult {
  int exitCode = -1;
  std::string errors;
  std::vector<DecodedBlock> blocks;
};

// Runs tests/base/logbuffer/decode_blocks.py on path with /usr/bin/python3; privateKey empty
// means no key.
DecodeResult DecodeFile(const std::string& path, const std::string& privateKey);
// Writes bytes to a fresh file in the working directory and decodes it.
DecodeResult DecodeBytes(const std::string& bytes, const std::string& privateKey);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Makes the wall clock read a chosen instant (UTC, with TZ set to UTC) while it lives.
class FixedClock {
 public:
  explicit FixedClock(int64_t seconds);
  ~FixedClock();
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
  void Set(int64_t seconds);
};

// Seconds since 1970 of 2026-01-02 at the given UTC hour.
int64_t AtHour(int hour);

}  // namespace logbuffer_test

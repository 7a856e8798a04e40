#pragma once

// Helpers of the TLV tests: hex vectors, zeroed message storage, packing into vectors and a
// walker that checks the invariants every unpack must leave behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brel/tlv/VornaMarlBody.h"
#include "brel/tlv/VornaMarlPkg.h"

namespace tlvtest {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return out;
}

inline std::string toHex(const Bytes& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Message structs are plain values zeroed by their owner; heap storage keeps the large
// unions off the test's stack.
template <class T>
std::unique_ptr<T> zeroed() {
  std::unique_ptr<T> p(new T);
  std::memset(static_cast<void*>(p.get()), 0, sizeof(T));
  return p;
}

template <class T>
void copyText(T& dst, const std::string& text) {
  static_assert(sizeof(dst) > 0, "");
  ASSERT_LT(text.size(), sizeof(dst));
  std::memset(dst, 0, sizeof(dst));
  std::memcpy(dst, text.data(), text.size());
}

struct Packed {
  int rc;
  Bytes bytes;  // the used length of the memory
};

inline Packed packPkg(const VornaMarlPkg& pkg, bool varint, size_t room = 8192) {
  Bytes memory(room);
  size_t used = 12345;
  const int rc = pkg.packTLV(memory.data(), memory.size(), &used, varint);
  memory.resize(used);
  return {rc, memory};
}

inline Packed packBody(const VornaMarlBody& body, uint32_t command, bool varint,
                       size_t room = 8192) {
  Bytes memory(room);
  size_t used = 12345;
  const int rc = body.packTLV(command, memory.data(), memory.size(), &used, varint);
  memory.resize(used);
  return {rc, memory};
}

// Walks a struct by its field table: every text is NUL-terminated within its capacity, every
// count is within the capacity of its array, and the members that selectors pick are sound.
void expectSoundStruct(const BrelTlvStructDesc& desc, const void* object, const std::string& at);
void expectSoundUnion(const BrelTlvUnionDesc& desc, const void* object, uint32_t selector,
                      const std::string& at);

inline void expectSoundPkg(const VornaMarlPkg& pkg) {
  expectSoundStruct(VornaMarlPkg::kTlvDesc, &pkg, "pkg");
}
inline void expectSoundBody(const VornaMarlBody& body, uint32_t command) {
  expectSoundUnion(VornaMarlBody::kTlvDesc, &body, command, "body");
}

}  // namespace tlvtest

/*
 * Converts gate package heads and metadata dictionaries to and from their wire bytes. Numbers in
 * the head go through Put and Get, which fix big-endian order whatever the host uses, while the
 * metadata block is built from tagged fields with short varint lengths. Pack and Unpack walk the
 * same field sequence with a running offset, so a change to one has to be mirrored in the other.
 * The metadata functions depend on each other in the same way. Lengths are checked before the
 * bytes they cover are touched, and a failure may leave partial output behind.
 */
#include "rime/RimeHead.h"

#include <cstring>

#include "base/container/VDictionary.h"
#include "base/container/VString.h"

namespace rimeclt {

namespace {

// Fills from the last byte backwards, so Put(out, 0x1234, 2) stores 12 34. Bits above the given
// width are dropped.
void Put(char* out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
}

uint64_t Get(const char* in, int width) {
  uint64_t value = 0;
  // The cast to uint8_t keeps a byte such as 0xFF from being sign-extended over the bits already
  // gathered.
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<uint8_t>(in[i]);
  return value;
}

// Varint of a length in one byte (up to 127) or two.
int VarintSize(int length) { return length <= 127 ? 1 : 2; }

// Low seven bits go first, with the top bit marking a second byte: 300 becomes AC 02. Two bytes
// reach 16383; the encoder stays below that because a pair of 10240 bytes gives an entry of at
// most 10246.
void PutVarint(char*& out, int length) {
  if (length <= 127) {
    *out++ = static_cast<char>(length);
  } else {
    *out++ = static_cast<char>((length & 0x7F) | 0x80);
    *out++ = static_cast<char>(length >> 7);
  }
}

// Reads a one- or two-byte varint; false when it needs a third byte or runs past end.
bool GetVarint(const char*& in, const char* end, int* length) {
  if (in >= end) return false;
  const uint8_t first = static_cast<uint8_t>(*in++);
  if ((first & 0x80) == 0) {
    *length = first;
    return true;
  }
  if (in >= end) return false;
  // The second byte supplies bits 7 to 13, so AC 02 gives 44 + 256 = 300. The result is never
  // negative, which the callers' comparisons with the remaining bytes rely on.
  const uint8_t second = static_cast<uint8_t>(*in++);
  if ((second & 0x80) != 0) return false;
  *length = (first & 0x7F) | (second << 7);
  return true;
}

// Tag, length and bytes of one string field; false past the end.
bool GetField(const char*& in, const char* end, char tag, const char** bytes, int* length) {
  if (in >= end || *in != tag) return false;
  ++in;
  // Comparing with end - in avoids forming a pointer beyond the block. On success the returned
  // bytes point into the input, which must stay alive while they are used.
  if (!GetVarint(in, end, length) || *length > end - in) return false;
  *bytes = in;
  in += *length;
  return true;
}

}  // namespace

void CSHead::Init() {
  // "None" is 1 for both transforms, so a zeroed head is not the same as an initialized one.
  crypto_type = kRimeCryptoNone;
  compress_type = kRimeCompressNone;
  pkg_len = 0;
  version = 1;
  msg_type = 0;
  reserved = 0;
  cmd = 0;
  seq = 0;
  session_id = 0;
  route_name_len = 0;
  std::memset(route_name, 0, sizeof(route_name));
  route_id = -1;
  body_len = 0;
}

bool CSHead::SetRouteName(const char* name, int length) {
  if (name == nullptr || length < 0 || length > kRimeMaxRouteNameLen) return false;
  std::memcpy(route_name, name, length);
  // Clearing the tail removes the rest of a longer earlier name and supplies the terminator; with
  // at most 127 bytes copied, at least one zero remains.
  std::memset(route_name + length, 0, sizeof(route_name) - length);
  route_name_len = static_cast<uint8_t>(length);
  return true;
}

// Needs four writable bytes and checks no capacity itself. Crypto 2, compression 1 and length 300
// give 21 00 01 2C. The length must not exceed kRimeMaxPkgLen, since higher bits are masked off.
void WriteBaseHead(char* out, int cryptoType, int compressType, uint32_t pkgLen) {
  out[0] = static_cast<char>(((cryptoType & 0xF) << 4) | (compressType & 0xF));
  Put(out + 1, pkgLen & kRimeMaxPkgLen, 3);
}

// On success exactly GetHeadLen() bytes have been written, for example 38 with a five-byte route
// name. The caller takes the size from there, as only success or failure is returned.
bool CSHead::Pack(char* buffer, int capacity) const {
  if (buffer == nullptr || capacity < 0) return false;
  int at = 0;
  // Subtracting the offset from the capacity, not adding the width to the offset, keeps the test
  // free of integer overflow.
  auto room = [&](int width) { return width <= capacity - at; };
  if (!room(4)) return false;
  WriteBaseHead(buffer, crypto_type, compress_type, pkg_len);
  at += 4;
  if (!room(1)) return false;
  buffer[at++] = static_cast<char>((version << 4) | msg_type);
  if (!room(1)) return false;
  buffer[at++] = static_cast<char>(reserved);
  if (!room(2)) return false;
  Put(buffer + at, cmd, 2);
  at += 2;
  if (!room(4)) return false;
  Put(buffer + at, seq, 4);
  at += 4;
  if (!room(8)) return false;
  Put(buffer + at, session_id, 8);
  at += 8;
  if (!room(1)) return false;
  buffer[at++] = static_cast<char>(route_name_len);
  // route_name_len is a public field that can be set without SetRouteName, so it is checked again
  // here; 200, say, would read beyond the 128-byte array.
  if (route_name_len > kRimeMaxRouteNameLen || !room(route_name_len)) return false;
  std::memcpy(buffer + at, route_name, route_name_len);
  at += route_name_len;
  if (!room(8)) return false;
  Put(buffer + at, static_cast<uint64_t>(route_id), 8);
  at += 8;
  if (!room(4)) return false;
  Put(buffer + at, body_len, 4);
  return true;
}

bool CSHead::Unpack(const char* bytes, int length) {
  if (bytes == nullptr || length < 0) return false;
  int at = 0;
  auto room = [&](int width) { return width <= length - at; };
  if (!room(4)) return false;
  // The byte is made unsigned before the shift, because a signed char with its top bit set would
  // give a negative number.
  crypto_type = static_cast<uint8_t>(bytes[0]) >> 4;
  compress_type = static_cast<uint8_t>(bytes[0]) & 0xF;
  pkg_len = static_cast<uint32_t>(Get(bytes + 1, 3));
  at += 4;
  if (!room(1)) return false;
  version = static_cast<uint8_t>(bytes[at]) >> 4;
  msg_type = static_cast<uint8_t>(bytes[at]) & 0xF;
  ++at;
  if (!room(1)) return false;
  reserved = static_cast<uint8_t>(bytes[at++]);
  if (!room(2)) return false;
  cmd = static_cast<uint16_t>(Get(bytes + at, 2));
  at += 2;
  if (!room(4)) return false;
  seq = static_cast<uint32_t>(Get(bytes + at, 4));
  at += 4;
  if (!room(8)) return false;
  session_id = Get(bytes + at, 8);
  at += 8;
  if (!room(1)) return false;
  const int nameLen = static_cast<uint8_t>(bytes[at++]);
  // A name longer than the field would overrun it: the package is refused.
  if (nameLen > kRimeMaxRouteNameLen || !room(nameLen)) return false;
  route_name_len = static_cast<uint8_t>(nameLen);
  std::memcpy(route_name, bytes + at, nameLen);
  // Restores the terminator, which does not travel, and clears what an earlier, longer name left
  // in a reused head.
  std::memset(route_name + nameLen, 0, sizeof(route_name) - nameLen);
  at += nameLen;
  if (!room(8)) return false;
  route_id = static_cast<int64_t>(Get(bytes + at, 8));
  at += 8;
  if (!room(4)) return false;
  // Only the head is consumed; the bytes after it begin at GetHeadLen(), which now reflects the
  // name length just read.
  body_len = static_cast<uint32_t>(Get(bytes + at, 4));
  return true;
}

bool rimeclt_internal_gate_encode_metadata(const VBase::VDictionary& metadata, char* buffer,
                                           int capacity, int* used) {
  if (used == nullptr) return false;
  *used = 0;
  if (metadata.Count() == 0 || capacity <= 0) return true;
  if (buffer == nullptr) return false;
  char* out = buffer;
  const char* const end = buffer + capacity;
  for (int i = 0; i < metadata.Count(); ++i) {
    const VBase::VString& key = metadata.VStringKeyAt(i);
    const VBase::VObject* object = metadata.ObjectForKey(metadata.KeyAt(i));
    // A value that is not a string is still sent, as its key with an empty value.
    const VBase::VString* value = object != nullptr && object->GetKind() == VBase::kVObjectString
                                      ? static_cast<const VBase::VString*>(object)
                                      : nullptr;
    const int k = key.GetLength();
    const int v = value != nullptr ? value->GetLength() : 0;
    if (k + v > kRimeMaxMetadataPair) return false;
    // The 2 counts the key and value tags. Key "a" with value "bc" gives 1 + 2 + 2 + 1 + 1 = 7,
    // and the outer tag and length bring it to 9 bytes.
    const int entry = k + v + 2 + VarintSize(k) + VarintSize(v);
    // The complete entry is measured before its first byte is written, so the buffer up to used
    // holds whole entries only.
    if (1 + VarintSize(entry) + entry > end - out) return false;
    *out++ = 0x0A;
    PutVarint(out, entry);
    *out++ = 0x0A;
    PutVarint(out, k);
    std::memcpy(out, key.data(), k);
    out += k;
    *out++ = 0x12;
    PutVarint(out, v);
    // The guard also covers a missing string object, for which v is 0 and value is null.
    if (v > 0) std::memcpy(out, value->data(), v);
    out += v;
    *used = static_cast<int>(out - buffer);
  }
  return true;
}

bool rimeclt_internal_gate_decode_metadata(VBase::VDictionary* metadata, const char* bytes,
                                           int length) {
  if (metadata == nullptr) return false;
  metadata->RemoveAll();
  if (bytes == nullptr || length <= 0) return true;
  const char* in = bytes;
  const char* const end = bytes + length;
  while (in < end) {
    if (*in != 0x0A) return false;
    ++in;
    int entry = 0;
    if (!GetVarint(in, end, &entry) || entry > end - in) return false;
    // The entry is read field by field; its length is only checked against the block.
    const char* key = nullptr;
    const char* value = nullptr;
    int k = 0;
    int v = 0;
    // Both fields are required, key first; an entry that omits an empty value or reverses the
    // order is refused. The encoder writes both every time.
    if (!GetField(in, end, 0x0A, &key, &k) || !GetField(in, end, 0x12, &value, &v)) return false;
    metadata->Set(VBase::VString(key, k), VBase::VString(value, v));
  }
  return true;
}

}  // namespace rimeclt

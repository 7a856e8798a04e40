#include "brel/classic/BrelClassicCodec.h"

#include <cinttypes>
#include <cstdio>

namespace BrelClassic {

int packText(BrelWriteBuf& buf, char* field, size_t cap) {
  field[cap - 1] = '\0';
  const size_t length = std::strlen(field) + 1;
  // The length is known before the text is written, so it goes out first: the same bytes as
  // reserving the length and back-patching it.
  int rc = buf.writeUInt32(static_cast<uint32_t>(length));
  if (rc != BREL_SUCCESS) return rc;
  return buf.writeBytes(field, length);
}

namespace {

// Judges a received text of the given length at the cursor before anything is copied.
int checkedText(const BrelReadBuf& buf, uint32_t length, size_t cap) {
  if (length > buf.left()) return BREL_ERR_NO_DATA;
  if (length > cap) return BREL_ERR_STR_TOO_LONG;
  if (length == 0) return BREL_ERR_STR_TOO_SHORT;
  const uint8_t* text = buf.base() + buf.pos();
  // The NUL must be the last byte and the only one.
  if (text[length - 1] != 0 || std::memchr(text, 0, length - 1) != nullptr) {
    return BREL_ERR_STR_LEN_MISMATCH;
  }
  return BREL_SUCCESS;
}

}  // namespace

int unpackText(BrelReadBuf& buf, char* field, size_t cap) {
  uint32_t length = 0;
  int rc = buf.readUInt32(length);
  if (rc == BREL_SUCCESS) rc = checkedText(buf, length, cap);
  if (rc == BREL_SUCCESS) {
    std::memcpy(field, buf.base() + buf.pos(), length);
    return buf.skip(length);
  }
  field[0] = '\0';
  return rc;
}

int packArray(BrelWriteBuf& buf, const uint16_t* a, size_t n) {
  if (buf.left() < n * 2) return BREL_ERR_NO_SPACE;
  for (size_t i = 0; i < n; ++i) buf.writeUInt16(a[i]);
  return BREL_SUCCESS;
}

int unpackArray(BrelReadBuf& buf, uint16_t* a, size_t n) {
  if (buf.left() < n * 2) return BREL_ERR_NO_DATA;
  for (size_t i = 0; i < n; ++i) buf.readUInt16(a[i]);
  return BREL_SUCCESS;
}

namespace {

size_t decimalDigits(uint64_t v) {
  size_t digits = 1;
  while (v >= 10) {
    v /= 10;
    ++digits;
  }
  return digits;
}

// Bytes of "<indent><label>[0 : <n - 1>]:" without the elements.
size_t arrayHeadLength(int level, const char* label, size_t n) {
  const size_t indent = level > 0 ? 4 * static_cast<size_t>(level) : 0;
  const size_t last = n == 0 ? 2 : decimalDigits(n - 1);  // "-1" for an empty array
  return indent + std::strlen(label) + 5 + last + 2;      // "[0 : " ... "]:"
}

// Writes the array line once its whole length is known to fit; otherwise leaves the text
// terminated at the cursor and reports the full buffer.
template <typename Element, typename Print>
int dumpArrayLine(BrelWriteBuf& buf, int level, char sep, const char* label, const Element* a,
                  size_t n, size_t elementsLength, Print print) {
  const size_t need = arrayHeadLength(level, label, n) + elementsLength + 2;  // sep and NUL
  if (need > buf.left()) {
    if (buf.left() > 0) buf.base()[buf.pos()] = 0;
    return BREL_ERR_NO_SPACE;
  }
  int rc = BrelBufUtil::writeArrayHead(buf, level, label, n);
  char item[16];
  for (size_t i = 0; rc == BREL_SUCCESS && i < n; ++i) {
    const int len = print(item, sizeof(item), a[i]);
    rc = buf.writeBytes(item, static_cast<size_t>(len));
  }
  if (rc == BREL_SUCCESS) rc = buf.putChar(sep);
  return rc;
}

}  // namespace

int dumpArray(BrelWriteBuf& buf, int level, char sep, const char* label, const uint8_t* a,
              size_t n) {
  return dumpArrayLine(buf, level, sep, label, a, n, 5 * n, [](char* out, size_t size, uint8_t v) {
    return std::snprintf(out, size, " 0x%02x", v);
  });
}

int dumpArray(BrelWriteBuf& buf, int level, char sep, const char* label, const uint16_t* a,
              size_t n) {
  size_t elements = 0;
  for (size_t i = 0; i < n; ++i) elements += 1 + decimalDigits(a[i]);
  return dumpArrayLine(
      buf, level, sep, label, a, n, elements,
      [](char* out, size_t size, uint16_t v) { return std::snprintf(out, size, " %d", v); });
}

}  // namespace BrelClassic

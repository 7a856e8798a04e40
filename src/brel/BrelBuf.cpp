#include "brel/BrelBuf.h"

#include <cstdio>
#include <cstdlib>

int BrelReadBuf::skipField(uint32_t wireType) {
  switch (wireType) {
    case BrelTlv::kWireVarint: {
      uint64_t ignored;
      return readVarUInt64(ignored);
    }
    case BrelTlv::kWireFixed1:
      return skip(1);
    case BrelTlv::kWireFixed2:
      return skip(2);
    case BrelTlv::kWireFixed4:
      return skip(4);
    case BrelTlv::kWireFixed8:
      return skip(8);
    case BrelTlv::kWireLength: {
      // Length and value are one field: on a short value the length stays unread too.
      uint32_t length;
      int rc = readUInt32At(length, pos_);
      if (rc != BREL_SUCCESS) return rc;
      if (left() - 4 < length) return BREL_ERR_NO_DATA;
      pos_ += 4 + static_cast<size_t>(length);
      return BREL_SUCCESS;
    }
    default:
      return BREL_ERR_UNKNOWN_TYPE;
  }
}

void BrelWriteBuf::release() {
  if (owns_) std::free(base_);
  base_ = nullptr;
  pos_ = 0;
  size_ = 0;
  owns_ = false;
}

int BrelWriteBuf::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int rc = vprintf(format, args);
  va_end(args);
  return rc;
}

int BrelWriteBuf::vprintf(const char* format, va_list args) {
  if (format == nullptr) return BREL_ERR_NULL_POINTER;
  const size_t room = left();
  // With no room there is nowhere to put even the NUL; base may be null then.
  if (room == 0) return BREL_ERR_NO_SPACE;
  const int n = std::vsnprintf(reinterpret_cast<char*>(base_ + pos_), room, format, args);
  if (n < 0 || static_cast<size_t>(n) >= room) {
    return BREL_ERR_NO_SPACE;
  }
  pos_ += static_cast<size_t>(n);
  return BREL_SUCCESS;
}

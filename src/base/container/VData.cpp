#include "base/container/VData.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace VBase {

namespace {

constexpr int kDefaultCapacity = 64;
// Blocks up to this size are kept for reuse by Assign even when mostly unused.
constexpr int kKeepOnAssign = 128;

}  // namespace

VData::VData() : VObject(kVObjectData), m_data(nullptr), m_capacity(0), m_size(0) {
  SetCapacity(kDefaultCapacity);
}

VData::VData(const unsigned char* bytes, int len)
    : VObject(kVObjectData), m_data(nullptr), m_capacity(0), m_size(0) {
  Assign(bytes, len);
}

VData::VData(int capacity) : VObject(kVObjectData), m_data(nullptr), m_capacity(0), m_size(0) {
  SetCapacity(capacity);
}

VData::VData(const VData& other)
    : VObject(kVObjectData), m_data(nullptr), m_capacity(0), m_size(0) {
  Assign(other.Data(), other.Size());
}

VData::~VData() { FreeBlock(); }

VObject* VData::Clone() const { return new VData(*this); }

bool VData::IsEqual(const VObject* other) const {
  if (other == nullptr || other->GetKind() != kVObjectData) return false;
  const VData* d = dynamic_cast<const VData*>(other);
  if (d == nullptr) return false;
  if (m_data == nullptr && d->m_data == nullptr) return true;
  if (m_data == nullptr || d->m_data == nullptr) return false;
  return m_size == d->m_size && std::memcmp(m_data, d->m_data, m_size) == 0;
}

bool VData::Contains(const unsigned char* p) const {
  if (m_data == nullptr || p == nullptr) return false;
  // std::less gives a total order over unrelated pointers.
  std::less<const unsigned char*> less;
  return !less(p, m_data) && less(p, m_data + m_capacity);
}

void VData::FreeBlock() {
  delete[] m_data;
  m_data = nullptr;
  m_capacity = 0;
  m_size = 0;
}

void VData::SetCapacity(int capacity) {
  if (capacity < 1 || capacity == m_capacity) return;
  unsigned char* block = new (std::nothrow) unsigned char[capacity];
  if (block == nullptr) return;  // the buffer stays as it was; Append then refuses
  if (m_capacity >= capacity) {
    m_size = 0;
  } else if (m_size > 0) {
    std::memcpy(block, m_data, m_size);
  }
  // Only the bytes past the content need clearing.
  std::memset(block + m_size, 0, capacity - m_size);
  delete[] m_data;
  m_data = block;
  m_capacity = capacity;
}

void VData::Append(const unsigned char* bytes, int len) {
  if (bytes == nullptr || len < 0) return;
  // The bytes and the zero byte after them must fit a 32-bit capacity, else the append is
  // refused.
  const int64_t max = std::numeric_limits<int>::max();
  if (static_cast<int64_t>(m_size) + len + 1 > max) return;
  std::vector<unsigned char> aside;
  if (len >= m_capacity - m_size || m_data == nullptr || m_capacity == 0) {
    // Bytes from our own block are copied aside: growing replaces the block.
    if (Contains(bytes)) {
      aside.assign(bytes, bytes + len);
      bytes = aside.data();
    }
    // Twice the bytes needed, as far as a 32-bit capacity reaches.
    const int64_t wanted = 2 * (static_cast<int64_t>(m_size) + len);
    SetCapacity(static_cast<int>(wanted > max ? max : wanted));
    if (m_data != nullptr && m_capacity - m_size <= len) return;  // could not grow: refused
  }
  if (m_data == nullptr) return;
  // memmove: without growth the source may still lie in our own block.
  if (len > 0) std::memmove(m_data + m_size, bytes, len);
  m_size += len;
}

void VData::Swap(VData& other) {
  std::swap(m_data, other.m_data);
  std::swap(m_capacity, other.m_capacity);
  std::swap(m_size, other.m_size);
}

void VData::Append(const VData& other) { Append(other.Data(), other.Size()); }

void VData::Append(const char* text) {
  if (text == nullptr) return;
  const size_t n = std::strlen(text);
  if (n > static_cast<size_t>(std::numeric_limits<int>::max())) return;
  Append(reinterpret_cast<const unsigned char*>(text), static_cast<int>(n));
}

void VData::Assign(const unsigned char* bytes, int len) {
  if (bytes != nullptr && bytes == m_data) return;
  if (bytes != nullptr && len >= 0 && m_data != nullptr && len < m_capacity &&
      (2 * static_cast<int64_t>(len) >= m_capacity || m_capacity <= kKeepOnAssign)) {
    // The block is kept: only the bytes that the new content does not cover are cleared, as
    // every byte from the old size on is zero already. memmove, as the source may lie in the
    // block.
    if (len > 0) std::memmove(m_data, bytes, len);
    if (m_size > len) std::memset(m_data + len, 0, m_size - len);
    m_size = len;
    return;
  }
  // A source inside our block would be freed or zeroed below: copy it aside first.
  std::vector<unsigned char> aside;
  if (Contains(bytes) && len > 0) {
    aside.assign(bytes, bytes + len);
    bytes = aside.data();
  }
  if (m_capacity < len ||
      (2 * static_cast<int64_t>(len) < m_capacity && m_capacity > kKeepOnAssign)) {
    FreeBlock();
  } else {
    m_size = 0;
    if (m_data != nullptr) std::memset(m_data, 0, m_capacity);
  }
  if (bytes != nullptr && len >= 0) Append(bytes, len);
}

int VData::LeftSize() const {
  const int left = m_capacity - m_size;
  return left < 0 ? 0 : left;
}

bool VData::Empty() const { return m_data == nullptr || m_size == 0; }

void VData::Clear() {
  FreeBlock();
  SetCapacity(kDefaultCapacity);
}

int VData::Find(int byte) const {
  if (Empty()) return -1;
  const void* hit = std::memchr(m_data, static_cast<unsigned char>(byte), m_size);
  return hit == nullptr ? -1 : static_cast<int>(static_cast<const unsigned char*>(hit) - m_data);
}

VData& VData::operator=(const VData& other) {
  Assign(other.Data(), other.Size());
  return *this;
}

VData& VData::operator=(const char* text) {
  if (text == nullptr || text[0] == '\0') {
    Clear();
    return *this;
  }
  const size_t n = std::strlen(text);
  if (n > static_cast<size_t>(std::numeric_limits<int>::max())) return *this;
  Assign(reinterpret_cast<const unsigned char*>(text), static_cast<int>(n));
  return *this;
}

VData& VData::operator+=(const VData& other) {
  Append(other);
  return *this;
}

}  // namespace VBase

/*
 * Keeps bytes in one malloc'd block and advances a read pointer instead of shifting data on each
 * consume. m_data points into m_block, m_room counts the bytes from m_data to the block's end, and
 * m_length stays below m_room once a block exists, leaving space for a terminator. Parsing methods
 * scan from the front, then consume what they passed.
 */
#include "lwip/cu/ByteBuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace velmar {

cmn_byte_buffer& cmn_byte_buffer::operator=(const cmn_byte_buffer& other) {
  // Without this check, self-assignment would reset the length to 0 and copy nothing back.
  if (this != &other) {
    reset();
    append(other.m_data, other.m_length);
  }
  return *this;
}

void cmn_byte_buffer::reset() {
  m_data = m_block;
  m_room = m_capacity;
  m_length = 0;
  terminate();
}

void cmn_byte_buffer::release() {
  std::free(m_block);
  m_block = nullptr;
  m_data = nullptr;
  m_capacity = 0;
  m_room = 0;
  m_length = 0;
}

bool cmn_byte_buffer::reserve(size_t n) {
  if (n == 0) n = m_room + 4096;
  n = n + 1;
  if (n < m_length) return false;
  // Space freed by consume is reclaimed here. With capacity 100, 40 of 50 bytes consumed and 60 to
  // append, only 49 are free at the tail, so append asks for 71; 100 exceeds 72 and the 10 live
  // bytes slide to the front.
  if (m_capacity > n) {
    if (m_length > 0 && m_data != m_block) std::memmove(m_block, m_data, m_length);
    m_data = m_block;
    m_room = m_capacity;
    return true;
  }
  if (n > UINT32_MAX) return false;
  auto* block = static_cast<uint8_t*>(std::malloc(n));
  if (block == nullptr) return false;
  if (m_length > 0) std::memcpy(block, m_data, m_length);
  // The old block goes only after the copy, so a failed malloc leaves the contents intact.
  std::free(m_block);
  m_block = block;
  m_data = block;
  m_capacity = static_cast<uint32_t>(n);
  m_room = n;
  return true;
}

void cmn_byte_buffer::terminate() {
  if (m_data != nullptr && m_length < m_room) m_data[m_length] = 0;
}

bool cmn_byte_buffer::append(const void* bytes, size_t n) {
  if (n == 0) return true;
  if (bytes == nullptr) return false;
  // The source bytes must not lie in this buffer, since reserve may move or free the block before
  // the copy.
  if (free_space() < n && !reserve(m_length + n + 1)) return false;
  std::memcpy(m_data + m_length, bytes, n);
  m_length += n;
  terminate();
  return true;
}

bool cmn_byte_buffer::append_text(const char* text) {
  if (text == nullptr) return true;
  return append(text, std::strlen(text));
}

bool cmn_byte_buffer::appendf(const char* format, ...) {
  char scratch[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  if (n > 0) append(scratch, n < static_cast<int>(sizeof scratch) ? n : sizeof scratch - 1);
  return true;
}

bool cmn_byte_buffer::assign(const char* text) {
  reset();
  return append_text(text);
}

const char* cmn_byte_buffer::c_str() {
  // True for a buffer with no block, where room and length are both 0 and reserve(0) allocates
  // one.
  if (m_length >= m_room && !reserve(m_length)) return "";
  m_data[m_length] = 0;
  return reinterpret_cast<const char*>(m_data);
}

void cmn_byte_buffer::consume(size_t n) {
  if (n > m_length) return;
  m_data += n;
  m_room -= n;
  m_length -= n;
}

bool cmn_byte_buffer::in_set(const char* set, uint8_t byte) {
  // A C-string search: the terminator itself is always "found".
  return std::strchr(set, byte) != nullptr;
}

void cmn_byte_buffer::skip_in(const char* set) {
  size_t n = 0;
  while (n < m_length && in_set(set, m_data[n])) ++n;
  consume(n);
}

void cmn_byte_buffer::skip_until(const char* set) {
  size_t n = 0;
  while (n < m_length && !in_set(set, m_data[n])) ++n;
  consume(n);
}

bool cmn_byte_buffer::starts_with(const char* text) const {
  size_t n = std::strlen(text);
  return m_length >= n && (n == 0 || std::memcmp(m_data, text, n) == 0);
}

bool cmn_byte_buffer::equals(const char* text) const {
  size_t own = m_length;
  // One stored trailing zero byte is ignored, so "abc" plus a zero byte equals "abc".
  if (own > 0 && m_data[own - 1] == 0) --own;
  size_t n = std::strlen(text);
  return own == n && (n == 0 || std::memcmp(m_data, text, n) == 0);
}

long cmn_byte_buffer::find_char(char c, size_t from) const {
  for (size_t i = from; i < m_length; ++i) {
    if (m_data[i] == static_cast<uint8_t>(c)) return static_cast<long>(i);
  }
  return -1;
}

long cmn_byte_buffer::find_any(const char* set, size_t from) const {
  for (size_t i = from; i < m_length; ++i) {
    if (in_set(set, m_data[i])) return static_cast<long>(i);
  }
  return -1;
}

long cmn_byte_buffer::find(const char* text, size_t from) const {
  size_t n = std::strlen(text);
  if (from > m_length || n > m_length - from) return -1;
  for (size_t i = from; i + n <= m_length; ++i) {
    // Unlike find_char and find_any, the answer is relative to from: "abc" in "abcabc" from 1
    // matches at 3 and gives 2.
    if (std::memcmp(m_data + i, text, n) == 0) return static_cast<long>(i - from);
  }
  return -1;
}

uint64_t cmn_byte_buffer::parse_uint() {
  uint64_t value = 0;
  size_t n = 0;
  while (n < m_length && m_data[n] >= '0' && m_data[n] <= '9') {
    value = value * 10 + (m_data[n] - '0');
    ++n;
  }
  consume(n);
  return value;
}

bool cmn_byte_buffer::take(cmn_byte_buffer& source, size_t n) {
  if (n > source.m_length) return false;
  // The old contents are dropped before reserve, so a failed allocation leaves this buffer empty
  // and source unconsumed.
  reset();
  if (!reserve(n)) return false;
  append(source.m_data, n);
  source.consume(n);
  return true;
}

bool cmn_byte_buffer::take_until(cmn_byte_buffer& source, const char* set) {
  size_t n = 0;
  while (n < source.m_length && !in_set(set, source.m_data[n])) ++n;
  return take(source, n);
}

}  // namespace velmar

#pragma once

// A growable byte buffer with a read offset: bytes are appended at the back and consumed from
// the front. When it holds text it stays NUL-terminated after the data whenever there is room.

#include <cstddef>
#include <cstdint>

namespace velmar {

class cmn_byte_buffer {
 public:
  cmn_byte_buffer() = default;
  explicit cmn_byte_buffer(const char* text) { append_text(text); }
  ~cmn_byte_buffer() { release(); }
  cmn_byte_buffer(const cmn_byte_buffer& other) { append(other.m_data, other.m_length); }
  cmn_byte_buffer& operator=(const cmn_byte_buffer& other);

  // Forgets the data, keeps the block.
  void reset();
  // Frees the block.
  void release();
  // Room for n bytes plus a terminator (n = 0: room + 4096); false when n is below the length.
  bool reserve(size_t n);
  size_t free_space() const { return m_room == m_length ? 0 : m_room - m_length - 1; }
  bool append(const void* bytes, size_t n);
  bool append_text(const char* text);
  // Formats into a 1024-byte scratch (longer output is cut) and appends it. Always true.
  bool appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool assign(const char* text);
  const char* c_str();
  // Drops n bytes from the front; nothing when n exceeds the length.
  void consume(size_t n);
  void skip_in(const char* set);
  void skip_until(const char* set);
  bool starts_with(const char* text) const;
  bool equals(const char* text) const;
  long find_char(char c, size_t from = 0) const;
  long find_any(const char* set, size_t from = 0) const;
  // Index counted from `from` of the first occurrence of text after `from`; -1 when none.
  long find(const char* text, size_t from = 0) const;
  // Consumes leading decimal digits and answers their value (0 when none).
  uint64_t parse_uint();
  // This = the first n bytes of source (which consumes them); false when source holds fewer.
  bool take(cmn_byte_buffer& source, size_t n);
  // take() of source's bytes up to the first byte found in set (all of them when none).
  bool take_until(cmn_byte_buffer& source, const char* set);

  const uint8_t* data() const { return m_data; }
  size_t length() const { return m_length; }
  size_t capacity() const { return m_capacity; }
  bool empty() const { return m_length == 0; }

 private:
  static bool in_set(const char* set, uint8_t byte);
  void terminate();

  uint8_t* m_block = nullptr;
  uint32_t m_capacity = 0;
  uint8_t* m_data = nullptr;
  size_t m_room = 0;
  size_t m_length = 0;
};

}  // namespace velmar

#pragma once

#include "base/container/VObject.h"
#include "platform/VornaExport.h"

namespace VBase {

class CVelmarBufferWriter;

// A growable byte buffer (kind 5). Every byte from Size() to Capacity() - 1 is zero and an
// append always leaves Size() below Capacity(), so a buffer with a block reads as a C string.
class VORNA_API VData : public VObject {
 public:
  // Empty, with a zeroed 64-byte block.
  VData();
  VData(const unsigned char* bytes, int len);
  explicit VData(int capacity);
  // A copy of an empty buffer holds no block until something is appended.
  VData(const VData& other);
  ~VData() override;

  VObject* Clone() const override;
  // Equal when neither has a block, or both have one with the same size and bytes.
  bool IsEqual(const VObject* other) const override;

  // Replaces the content. A block above 128 bytes that would be less than half used is
  // released first.
  void Assign(const unsigned char* bytes, int len);
  // Appends len bytes, growing the block to twice the bytes needed. An append whose size
  // cannot be represented or allocated is refused and leaves the buffer as it was.
  void Append(const unsigned char* bytes, int len);
  void Append(const VData& other);
  void Append(const char* text);
  // Exchanges the blocks and contents of the two buffers; nothing is copied.
  void Swap(VData& other);
  // Only growing keeps the content; any shrink empties the buffer.
  void SetCapacity(int capacity);

  unsigned char* Data() { return m_data; }
  const unsigned char* Data() const { return m_data; }
  int Capacity() const { return m_capacity; }
  int Size() const { return m_size; }
  int LeftSize() const;
  bool Empty() const;

  // Frees the block and reserves a fresh zeroed 64-byte block.
  void Clear();
  int Find(int byte) const;

  VData& operator=(const VData& other);
  VData& operator=(const char* text);
  VData& operator+=(const VData& other);

 private:
  // The record writer appends its fixed-width fields in place.
  friend class CVelmarBufferWriter;

  bool Contains(const unsigned char* p) const;
  void FreeBlock();

  unsigned char* m_data;
  int m_capacity;
  int m_size;
};

}  // namespace VBase

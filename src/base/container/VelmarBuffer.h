#pragma once

#include <string>

#include "base/container/VArray.h"
#include "base/container/VDictionary.h"
#include "base/container/VObject.h"
#include "base/container/VString.h"
#include "platform/VornaExport.h"

namespace VBase {

class CVelmarBufferWriter;
class CVelmarBufferReader;

// Base of every serialisable record (kind 0). A record is the concatenation of the fields its
// WriteTo writes, in that order: no names, tags, version or overall length. Integers are
// big-endian. Decoding is lenient: fields without input keep their values, strings without
// input come out empty, and Decode still succeeds.
class VORNA_API _tagVelmarBufferBase : public VObject {
 public:
  _tagVelmarBufferBase(const _tagVelmarBufferBase& other);
  _tagVelmarBufferBase& operator=(const _tagVelmarBufferBase& other);

  VObject* Clone() const override = 0;

  bool Encode(VString& out) const;
  // 1 when the encoding fits and is strictly shorter than length (length becomes its size).
  int Encode(char* buffer, int& length) const;
  bool Decode(const char* data, int length);
  bool Decode(const VString& in);

 protected:
  _tagVelmarBufferBase();
  ~_tagVelmarBufferBase() override;

  virtual bool encode(char* buffer, int& length) const;
  virtual bool encode(VString& out) const;
  virtual bool decode(const VString& in);
  virtual bool decode(const char* data, int length);

 public:
  virtual void WriteTo(CVelmarBufferWriter& writer) const = 0;
  virtual void ReadFrom(CVelmarBufferReader& reader) = 0;
  // Hooks run just before WriteTo/ReadFrom, for the top record and every nested one.
  virtual void BeforeEncode(CVelmarBufferWriter& writer) const;
  virtual void BeforeDecode(CVelmarBufferReader& reader);
};

// Append-only byte sink of one encoding.
class VORNA_API CVelmarBufferWriter {
 public:
  CVelmarBufferWriter();
  ~CVelmarBufferWriter();

  void Write(bool value);
  void Write(unsigned char value);
  void Write(int value);
  void Write(unsigned int value);
  void Write(long long value);
  // The byte count (4 bytes) and the bytes as held, zero bytes included, no terminator.
  void Write(const VString& value);
  // The element count, then each element by its kind.
  void Write(const VArray& value);
  // The pair count, then each key and its value by their kinds, in insertion order.
  void Write(const VDictionary& value);
  // An element by its kind; floats, doubles, null numbers and byte buffers write nothing.
  void Write(const VObject* value);
  // A nested record: no count, no length.
  void Write(const _tagVelmarBufferBase& record);
  void Write(const _tagVelmarBufferBase* record);
  void WriteRecord(const _tagVelmarBufferBase* record);

  // A text literal would silently convert to bool: strings are written as VString.
  void Write(const char* text) = delete;

  // The bytes written so far.
  const VString& GetString() const { return m_data; }

 private:
  CVelmarBufferWriter(const CVelmarBufferWriter&) = delete;
  CVelmarBufferWriter& operator=(const CVelmarBufferWriter&) = delete;

  // encode hands the result over with TakeString.
  friend class _tagVelmarBufferBase;

  void WriteBytes(const unsigned char* bytes, int len);
  // A fixed-width field: stored in place while the block has room, else appended.
  template <int N>
  void WriteFixed(const unsigned char (&bytes)[N]);
  // Moves the bytes written into out. The writer then holds out's former bytes: the last call
  // on a writer.
  void TakeString(VString& out);

  VString m_data;
};

// Cursor over the caller's input, which must outlive the reader and stay unchanged while it
// reads (a target that holds the input is handled: the reader copies the input first). A
// fixed-width read takes place only while bytes remain; one that finds fewer bytes than its
// width takes them followed by zero bytes and ends the input.
class VORNA_API CVelmarBufferReader {
 public:
  CVelmarBufferReader(const char* data, int length);
  explicit CVelmarBufferReader(const VString& data);
  ~CVelmarBufferReader();

  void Read(bool& value);
  void Read(int& value);
  void Read(unsigned int& value);
  void Read(long long& value);
  void Read(VString& value);
  void Read(_tagVelmarBufferBase& record);
  void Read(_tagVelmarBufferBase* record);
  // A dictionary of strings.
  void Read(VDictionary& value);
  // An array of strings.
  void Read(VArray& value);

  int GetPosition() const { return m_position; }
  // Bytes left after the position; 0 once the input is used up.
  int GetLeftSize() const;
  // True once the position is at or past the end: every further read leaves its target alone.
  bool IsEnd() const { return m_position >= m_length; }

 private:
  CVelmarBufferReader(const CVelmarBufferReader&) = delete;
  CVelmarBufferReader& operator=(const CVelmarBufferReader&) = delete;

  // Reads width bytes big-endian; false (target untouched) at the end of the input.
  template <int kWidth>
  bool ReadBigEndian(unsigned long long& value);
  // A string field's bytes where they lie in the input; *len is 0 for a field that reads as
  // an empty string.
  void ReadStringView(const char** bytes, int* len);
  // Before a target is overwritten or emptied: when its bytes (block is its block, size bytes)
  // may be the input itself, the reader moves to a copy of the input of its own.
  void DetachFrom(const void* block, int size);
  void DetachFromContainer(bool targetEmpty);

  int m_position;
  const char* m_data;
  int m_length;
  // The input, once copied by DetachFrom; empty while the reader views the caller's bytes.
  std::string m_copy;
};

}  // namespace VBase

#pragma once

#include "base/container/VData.h"
#include "base/container/VObject.h"
#include "platform/VornaExport.h"

namespace VBase {

class VArray;
class CVelmarBufferReader;
class CVelmarBufferWriter;

// A byte string (kind 1) over one VData. It may hold any bytes, zero bytes included; the
// operations that take or give C strings stop at the first zero byte.
class VORNA_API VString : public VObject {
 public:
  VString();
  VString(const char* text);  // NOLINT: implicit, strings are passed as C texts everywhere
  VString(const char* bytes, int len);
  VString(const VString& other);
  ~VString() override;

  VObject* Clone() const override;
  // Compares the C strings: bytes after the first zero byte are not compared.
  bool IsEqual(const VObject* other) const override;

  static bool IsNullOrEmpty(const char* text);
  static bool IsNullOrEmpty(const VString& s);
  static bool IsNullOrEmpty(const VString* s);
  static bool IsNumberic(const char* text);
  static bool IsReal(const char* text);
  static bool StartWith(const char* text, const char* prefix);
  static bool EndWith(const char* text, const char* suffix);
  // Appends every piece of text cut at any of the delimiter characters to out.
  static bool Split(VArray* out, const char* text, const char* delimiters);

  int GetLength() const { return m_buffer.Size(); }
  int length() const { return m_buffer.Size(); }
  int size() const { return m_buffer.Size(); }
  bool Empty() const { return m_buffer.Size() == 0; }
  bool empty() const { return m_buffer.Size() == 0; }

  const char* CString() const;
  const char* c_str() const { return CString(); }
  const char* data() const { return reinterpret_cast<const char*>(m_buffer.Data()); }
  char at(int index) const;

  void Clear();
  void clear() { Clear(); }
  int Find(int byte) const { return m_buffer.Find(byte); }

  void assign(const char* bytes, int len);
  VString& append(const char* text);
  VString& append(const char* bytes, int len);
  // Appends s up to its first zero byte.
  VString& append(const VString& s);

  VString& operator=(const VString& s);
  VString& operator=(const char* text);
  // Appends all of s's bytes, zero bytes included.
  VString& operator+=(const VString& s);
  VString& operator+=(const char* text);
  VString& operator+=(char c);

  bool operator==(const VString& other) const { return IsEqual(&other); }
  bool operator!=(const VString& other) const { return !IsEqual(&other); }

  bool IsNumberic() const { return IsNumberic(c_str()); }
  bool IsReal() const { return IsReal(c_str()); }
  bool StartWith(const char* prefix) const { return StartWith(c_str(), prefix); }
  bool EndWith(const char* suffix) const { return EndWith(c_str(), suffix); }

  long long AsInt64() const;
  int AsInt() const;
  bool AsBoolean() const;
  double AsDouble() const;
  float AsFloat() const;

  // The bytes as prefix + two lower-case hex digits each, separated by ","; a null prefix is
  // "0x".
  VString Dump(const char* prefix) const;

 private:
  // The record writer sizes its block once and hands its result over without a copy; the
  // record reader checks whether a target string holds the bytes it reads.
  friend class CVelmarBufferWriter;
  friend class CVelmarBufferReader;

  // Empty, over a zeroed block of capacity bytes.
  struct ReservedBlock {
    int capacity;
  };
  explicit VString(ReservedBlock block);

  VData m_buffer;
};

VORNA_API VString operator+(const VString& a, const VString& b);

// Numbers to text and back.
VORNA_API VString IntToString(int value);
VORNA_API VString Int64ToString(long long value);
VORNA_API VString UInt64ToString(unsigned long long value);
VORNA_API VString BoolToString(bool value);
// The first decimal integer of text read with scanf rules; 0 when none is read.
VORNA_API int StringToInt(const char* text);
// The same into out; the count of values read (1, 0, or -1 for nothing but white space).
VORNA_API int ScanInt(const char* text, int* out);

}  // namespace VBase

// Decodes arbitrary bytes into a record that holds every kind of field, including a list of
// nested records read with the collection pattern. Decoding must never crash, read out of
// bounds or allocate without bound; the re-encoding of a decoded record must decode to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/container/VArray.h"
#include "base/container/VDictionary.h"
#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"

using namespace VBase;

namespace {

struct Entry : _tagVelmarBufferBase {
  int iId = 0;
  VString szName;
  bool bOn = false;
  VObject* Clone() const override { return new Entry(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override {
    w.Write(iId);
    w.Write(szName);
    w.Write(bOn);
  }
  void ReadFrom(CVelmarBufferReader& r) override {
    r.Read(iId);
    r.Read(szName);
    r.Read(bOn);
  }
};

struct Everything : _tagVelmarBufferBase {
  int iCode = 0;
  unsigned int dwFlags = 0;
  long long llStamp = 0;
  bool bReady = false;
  VString szText;
  VArray names;
  VDictionary extra;
  Entry stMain;
  VArray entries;  // of Entry
  VString szTail;

  VObject* Clone() const override { return new Everything(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override {
    w.Write(iCode);
    w.Write(dwFlags);
    w.Write(llStamp);
    w.Write(bReady);
    w.Write(szText);
    w.Write(names);
    w.Write(extra);
    w.Write(stMain);
    w.Write(entries);
    w.Write(szTail);
  }
  void ReadFrom(CVelmarBufferReader& r) override {
    r.Read(iCode);
    r.Read(dwFlags);
    r.Read(llStamp);
    r.Read(bReady);
    r.Read(szText);
    r.Read(names);
    r.Read(extra);
    r.Read(stMain);
    // A list of records: the count, the end-of-input test, then each record; a record takes
    // at least one byte of input, so the input bounds the loop.
    int count = 0;
    r.Read(count);
    if (!r.IsEnd()) {
      entries.RemoveAll();
      for (int i = 0; i < count && !r.IsEnd(); ++i) {
        Entry e;
        r.Read(e);
        entries.Add(e);
      }
    }
    r.Read(szTail);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);

  Everything first;
  if (!first.Decode(bytes, length)) std::abort();

  VString once;
  first.Encode(once);
  Everything second;
  second.Decode(once);
  VString twice;
  second.Encode(twice);
  if (once.GetLength() != twice.GetLength() ||
      std::memcmp(once.data(), twice.data(), once.GetLength()) != 0) {
    std::abort();
  }

  // The caller-buffer form must refuse a buffer that is not strictly larger.
  char small[64];
  int room = static_cast<int>(sizeof small);
  const int fits = first.Encode(small, room);
  if ((fits == 1) != (once.GetLength() < static_cast<int>(sizeof small))) std::abort();
  return 0;
}

// The demo of the SDK's value containers and record serialiser, linked against the shared
// library only, as a game is: a player record with strings, numbers, a list and a dictionary
// is encoded, shown as hex, and decoded back into a fresh record.
#include <cinttypes>
#include <cstdio>

#include "base/container/VArray.h"
#include "base/container/VDictionary.h"
#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"

using namespace VBase;

namespace {

struct PlayerRecord : _tagVelmarBufferBase {
  int iLevel = 0;
  long long llPlayerId = 0;
  bool bOnline = false;
  VString szName;
  VString szRegion;
  VArray friends;
  VDictionary settings;

  VObject* Clone() const override { return new PlayerRecord(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override {
    w.Write(iLevel);
    w.Write(llPlayerId);
    w.Write(bOnline);
    w.Write(szName);
    w.Write(szRegion);
    w.Write(friends);
    w.Write(settings);
  }
  void ReadFrom(CVelmarBufferReader& r) override {
    r.Read(iLevel);
    r.Read(llPlayerId);
    r.Read(bOnline);
    r.Read(szName);
    r.Read(szRegion);
    r.Read(friends);
    r.Read(settings);
  }
};

void PrintHex(const VString& bytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (int i = 0; i < bytes.GetLength(); ++i) {
    std::printf("%02x%s", p[i], (i % 16 == 15 || i + 1 == bytes.GetLength()) ? "\n" : " ");
  }
}

}  // namespace

int main() {
  PlayerRecord out;
  out.iLevel = 42;
  out.llPlayerId = 9007199254740993LL;
  out.bOnline = true;
  out.szName = "Aurelia";
  out.szRegion = "eu-west";
  out.friends.Add("Borin");
  out.friends.Add("Cyra");
  out.settings.Set("lang", "en");
  out.settings.Set("voice", "on");

  VString bytes;
  out.Encode(bytes);
  std::printf("encoded %d bytes:\n", bytes.GetLength());
  PrintHex(bytes);

  PlayerRecord in;
  in.Decode(bytes);
  std::printf("decoded: level=%d id=%" PRId64 " online=%s name=%s region=%s\n", in.iLevel,
              static_cast<int64_t>(in.llPlayerId), in.bOnline ? "true" : "false", in.szName.c_str(),
              in.szRegion.c_str());
  std::printf("friends:");
  for (int i = 0; i < in.friends.Count(); ++i) std::printf(" %s", in.friends.CStringAtIndex(i));
  std::printf("\nsettings:");
  for (int i = 0; i < in.settings.Count(); ++i) {
    std::printf(" %s=%s", in.settings.CStringKeyAt(i),
                in.settings.CStringForKey(in.settings.CStringKeyAt(i)));
  }
  std::printf("\n");
  return 0;
}

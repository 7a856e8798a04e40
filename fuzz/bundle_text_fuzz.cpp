// Stores arbitrary texts in a bundle and reads them back as values, one key at a time and as a
// whole section. The input (up to its first zero byte) is cut at line feeds into up to eight
// texts, stored under keys k0, k1, ... of one section. Every value read back is the typed value
// of the text the bundle holds: a text without "," a number exactly when it reads as one (a real
// when it has a point), else a string holding the text; a text with "," an array of its parts, as
// strings, that join back to the text; an empty text no value at all. The random source of the
// key agreement fails, so the saves write nothing and every run starts from the same file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/container/VString.h"
#include "base/container/value/Value.h"
#include "base/crypto/Ecc.h"
#include "base/storage/bundle/Bundle.h"
#include "platform/DebugOutput.h"

using namespace VBase;

namespace {

using fuzz_support::check;

constexpr const char* kSection = "S";
constexpr size_t kMaxTexts = 8;

void Quiet(const char*) {}

int FailingRng(uint8_t*, unsigned) { return 0; }

BundleImpl* Store() {
  static BundleImpl* store = [] {
    VPlatform::SetDebugSink(&Quiet);
    EccSetRng(&FailingRng);
    char dir[] = "/tmp/vorna_bundle_fuzz_XXXXXX";
    const char* made = mkdtemp(dir);
    if (made == nullptr) std::abort();
    const std::string path = std::string(made) + "/Bundle.config";
    return new BundleImpl(path.c_str());
  }();
  return store;
}

void CheckTyped(const Value& value, const std::string& text) {
  if (text.empty()) {
    check(value.isNull());
    return;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    parts.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() >= 2) {
    check(value.isArray());
    check(value.Size() == static_cast<int>(parts.size()));
    for (size_t i = 0; i < parts.size(); ++i) {
      const Value& part = value[static_cast<int>(i)];
      check(part.isString());
      check(parts[i] == part.asCString());
    }
    return;
  }
  const VString stored(text.c_str());
  if (stored.IsNumberic()) {
    if (stored.IsReal()) {
      check(value.isDouble());
      // Digits and one point never read as NaN, so the two conversions compare equal.
      check(value.asDouble() == stored.AsDouble());
    } else {
      check(value.isInt());
      check(value.asInt64() == stored.AsInt64());
    }
    return;
  }
  check(value.isString());
  check(text == value.asCString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BundleImpl* store = Store();
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string input(bytes, strnlen(bytes, size));
  std::vector<std::string> texts;
  size_t start = 0;
  while (texts.size() < kMaxTexts) {
    const size_t end = input.find('\n', start);
    texts.push_back(
        input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }

  store->RemoveSection(kSection);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string key = "k" + std::to_string(i);
    store->SetString(kSection, key.c_str(), texts[i].c_str());
  }
  // The file layer decides what it keeps of each text (its own target checks that); the values
  // are compared with the texts it gives back.
  std::vector<bool> stored(texts.size(), false);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string key = "k" + std::to_string(i);
    stored[i] = store->HasKey(kSection, key.c_str());
    const VString back = store->GetString(kSection, key.c_str(), "");
    if (stored[i]) texts[i] = back.c_str();
  }

  Value section;
  store->Get(kSection, section);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string key = "k" + std::to_string(i);
    Value one;
    const bool found = store->Get(kSection, key.c_str(), one);
    check(found == (stored[i] && !texts[i].empty()));
    const Value& fromSection = static_cast<const Value&>(section)[key.c_str()];
    if (!stored[i]) {
      check(one.isNull());
      check(fromSection.isNull());
      continue;
    }
    CheckTyped(static_cast<const Value&>(one)[key.c_str()], texts[i]);
    CheckTyped(fromSection, texts[i]);
  }
  return 0;
}

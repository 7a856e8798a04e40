// Feeds arbitrary bytes to the network module's decoders. The first byte picks one:
//   0  the detailed network record, decoded and re-encoded
//   1  the ping result record
//   2  the route trace record (a hostile hop count never makes more hops than input bytes)
//   3  the name lookup record
//   4  the checker's ping text ("Tag#Host#V1#...#V7")
//   5  the checker's route trace text ("Tag#Host#Count#Ip1#Delay1#...#Ret")
//   6  the checker's name lookup text ("Tag#Host#Ip1#...#Ret")
//   7  the url splitter, the NAT64 rewrite and the address-kind tests
// Records: decoding never fails, the re-encoding decodes (into a fresh record and into one
// holding other values) to the same bytes, and its size is bounded by the input. Texts: the
// callback runs exactly when the text has the fields its record needs, with the fields split
// at every "#" as worked out here, and the record it gets survives encoding. Urls: a split
// url, put back together in its bracketed form, splits to the same parts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RecordFuzzSupport.h"
#include "base/container/VString.h"
#include "base/system/network/NetworkAddress.h"
#include "base/system/network/NetworkCheckResults.h"
#include "base/system/network/NetworkChecker.h"
#include "base/system/network/NetworkInfo.h"

using namespace VBase;

namespace {

using fuzz_support::check;
using fuzz_support::EncodingOf;
using fuzz_support::SameBytes;

std::string Text(const VString& s) { return std::string(s.data(), s.GetLength()); }

void Pollute(_tagVDetailNetworkInfo& r) {
  r.State = 3;
  r.Reserved = 4;
  r.ReservedText1 = "a";
  r.ReservedText2 = "b";
  r.ReservedText3 = "c";
  r.ReservedText4 = "d";
}
void Pollute(PingResult& r) {
  r.Tag = 1;
  r.Host = "stale";
  for (int i = 0; i < PingResult::kValueCount; ++i) r.Values[i] = i + 1;
}
void Pollute(TraceRouteResult& r) {
  r.Tag = 1;
  r.Host = "stale";
  r.Count = 2;
  TraceRouteMessage* hop = new TraceRouteMessage();
  hop->Ip = "1.2.3.4";
  hop->Delay = "5";
  r.Messages.Add(hop, true);
  r.Ret = 7;
}
void Pollute(NSLookupResult& r) {
  r.Tag = 1;
  r.Host = "stale";
  r.Ips.Add("1.2.3.4");
  r.Ret = 7;
}

template <typename Record>
VString CheckRecord(const char* data, int length, size_t perByteBound, size_t fixedBound = 128) {
  Record first;
  check(first.Decode(data, length));
  const VString once = EncodingOf(first);
  check(static_cast<size_t>(once.GetLength()) <=
        perByteBound * static_cast<size_t>(length) + fixedBound);

  Record fresh;
  check(fresh.Decode(once));
  check(SameBytes(EncodingOf(fresh), once));

  Record stale;
  Pollute(stale);
  check(stale.Decode(once));
  check(SameBytes(EncodingOf(stale), once));

  const Record copy(first);
  check(SameBytes(EncodingOf(copy), once));
  Record assigned;
  assigned = first;
  check(SameBytes(EncodingOf(assigned), once));
  return once;
}

// The "#"-separated fields as the checker must see them: the text up to its first zero byte,
// cut at every "#", empty fields kept.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> out;
  const std::string head = text.substr(0, std::min(text.size(), std::strlen(text.c_str())));
  size_t start = 0;
  for (size_t i = 0; i <= head.size(); ++i) {
    if (i == head.size() || head[i] == '#') {
      out.push_back(head.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

int AsNumber(const std::string& field) { return VString(field.c_str()).AsInt(); }

char* MallocCopy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  check(copy != nullptr);
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

std::vector<std::string> g_fields;
int g_calls = 0;

void OnPing(PingResult* record) {
  ++g_calls;
  check(record != nullptr);
  check(record->Tag == AsNumber(g_fields[0]));
  check(Text(record->Host) == g_fields[1]);
  for (int i = 0; i < PingResult::kValueCount; ++i) {
    check(record->Values[i] == AsNumber(g_fields[2 + i]));
  }
  PingResult back;
  check(back.Decode(EncodingOf(*record)));
  check(SameBytes(EncodingOf(back), EncodingOf(*record)));
}

void OnTrace(TraceRouteResult* record) {
  ++g_calls;
  check(record != nullptr);
  const int n = static_cast<int>(g_fields.size());
  check(record->Tag == AsNumber(g_fields[0]));
  check(Text(record->Host) == g_fields[1]);
  check(record->Count == AsNumber(g_fields[2]));
  check(record->Ret == AsNumber(g_fields[n - 1]));
  // Hop i takes fields 2i+3 and 2i+4, never the last field: at most (n - 4) / 2 hops, and
  // never more than announced.
  const int room = n >= 4 ? (n - 4) / 2 : 0;
  const int expected = std::max(0, std::min(record->Count, room));
  check(record->Messages.Count() == expected);
  for (int i = 0; i < expected; ++i) {
    const TraceRouteMessage* hop =
        dynamic_cast<const TraceRouteMessage*>(record->Messages.ObjectAtIndex(i));
    check(hop != nullptr);
    check(Text(hop->Ip) == g_fields[2 * i + 3]);
    check(Text(hop->Delay) == g_fields[2 * i + 4]);
  }
  TraceRouteResult back;
  check(back.Decode(EncodingOf(*record)));
  check(SameBytes(EncodingOf(back), EncodingOf(*record)));
}

void OnLookup(NSLookupResult* record) {
  ++g_calls;
  check(record != nullptr);
  const int n = static_cast<int>(g_fields.size());
  check(record->Tag == AsNumber(g_fields[0]));
  check(Text(record->Host) == g_fields[1]);
  check(record->Ret == AsNumber(g_fields[n - 1]));
  check(record->Ips.Count() == std::max(0, n - 3));
  for (int i = 0; i < record->Ips.Count(); ++i) {
    check(std::string(record->Ips.VStringAtIndex(i).c_str()) == g_fields[2 + i]);
  }
  NSLookupResult back;
  check(back.Decode(EncodingOf(*record)));
  check(SameBytes(EncodingOf(back), EncodingOf(*record)));
}

void FuzzCheckerText(int kind, const std::string& text) {
  g_fields = Fields(text);
  g_calls = 0;
  const int n = static_cast<int>(g_fields.size());
  switch (kind) {
    case 4:
      VNetworkChecker::ParsePingResult(MallocCopy(text), &OnPing);
      check(g_calls == (n >= 2 + PingResult::kValueCount ? 1 : 0));
      break;
    case 5:
      VNetworkChecker::ParseTraceRouteResult(MallocCopy(text), &OnTrace);
      check(g_calls == (n >= 3 ? 1 : 0));
      break;
    default:
      VNetworkChecker::ParseNSLookupResult(MallocCopy(text), &OnLookup);
      check(g_calls == (n >= 2 ? 1 : 0));
      break;
  }
  // Without a callback the text is only freed.
  VNetworkChecker::ParsePingResult(MallocCopy(text), nullptr);
  VNetworkChecker::ParseTraceRouteResult(MallocCopy(text), nullptr);
  VNetworkChecker::ParseNSLookupResult(MallocCopy(text), nullptr);
}

// An empty scheme and none at all are the same to the rewrite.
std::string SchemeOf(const VString& parsed) {
  const std::string text = Text(parsed);
  return text == "untouched" ? std::string() : text;
}

void FuzzUrl(const std::string& bytes) {
  const std::string url = bytes.substr(0, std::strlen(bytes.c_str()));
  const bool v6 = IsIPv6Address(url.c_str());
  const bool v4 = IsIPv4Address(url.c_str());
  check(!(v4 && v6));
  if (v4) check(url.find_first_not_of("1234567890.:") == std::string::npos);

  VString scheme("untouched");
  VString host;
  unsigned short port = 1;
  const bool ok = ParseUrl(url.c_str(), scheme, host, port);
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) check(Text(scheme) == "untouched");
  if (!ok) {
    VString out("kept");
    check(!MakeNat64Url(url.c_str(), out));
    check(Text(out) == "kept");
    return;
  }
  const std::string rest = schemeEnd == std::string::npos ? url : url.substr(schemeEnd + 3);
  check(rest.find(Text(host)) != std::string::npos);
  if (!IsIPv6Address(rest.c_str())) check(Text(host).find(':') == std::string::npos);

  // The bracketed form splits back to the same parts (a host with "]" has no such form).
  if (Text(host).find(']') == std::string::npos) {
    std::string again;
    if (schemeEnd != std::string::npos) again = Text(scheme) + "://";
    again += "[" + Text(host) + "]:" + std::to_string(port);
    VString scheme2("untouched");
    VString host2;
    unsigned short port2 = 1;
    check(ParseUrl(again.c_str(), scheme2, host2, port2));
    check(Text(scheme2) == Text(scheme));
    check(Text(host2) == Text(host));
    check(port2 == port);
  }

  VString out;
  check(MakeNat64Url(url.c_str(), out));
  if (Text(out) != url) {
    // Rewritten: same scheme and port, the host the prefix followed by the IPv4 address.
    VString scheme3("untouched");
    VString host3;
    unsigned short port3 = 1;
    check(ParseUrl(out.c_str(), scheme3, host3, port3));
    check(SchemeOf(scheme3) == SchemeOf(scheme));
    check(port3 == port);
    check(Text(host3) == "64:ff9b::" + Text(host));
    check(IsIPv4Address(host.c_str()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const char* data = reinterpret_cast<const char*>(bytes) + 1;
  const int length = static_cast<int>(size - 1);
  const std::string text(data, static_cast<size_t>(length));
  switch (bytes[0] % 8) {
    case 0: {
      const VString once = CheckRecord<_tagVDetailNetworkInfo>(data, length, 1);
      _tagVDetailNetworkInfo info;
      check(info.Decode(data, length));
      check(once.GetLength() ==
            24 + info.ReservedText1.GetLength() + info.ReservedText2.GetLength() +
                info.ReservedText3.GetLength() + info.ReservedText4.GetLength());
      break;
    }
    case 1: {
      const VString once = CheckRecord<PingResult>(data, length, 1);
      PingResult ping;
      check(ping.Decode(data, length));
      check(once.GetLength() == 36 + ping.Host.GetLength());
      break;
    }
    case 2: {
      // At most one hop per byte left after the count, and hops read past the end come out
      // empty (two empty texts, 8 bytes a hop): the input's own bytes once, plus 8 per byte.
      CheckRecord<TraceRouteResult>(data, length, 9);
      TraceRouteResult trace;
      check(trace.Decode(data, length));
      check(trace.Messages.Count() <= length);
      break;
    }
    case 3: {
      // Up to 1024 elements past the end come out empty, four count bytes each.
      CheckRecord<NSLookupResult>(data, length, 4, 128 + 4 * 1024);
      NSLookupResult lookup;
      check(lookup.Decode(data, length));
      check(lookup.Ips.Count() <= std::max(length, 1024));
      break;
    }
    case 4:
    case 5:
    case 6:
      FuzzCheckerText(bytes[0] % 8, text);
      break;
    default:
      FuzzUrl(text);
      break;
  }
  return 0;
}

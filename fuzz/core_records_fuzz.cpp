// Decodes arbitrary bytes into the SDK's public records. The first byte picks the record, the
// rest is its input. For every record:
//   - decoding never crashes and always succeeds (decoding is lenient);
//   - the encoding of the decoded record decodes, into a fresh record, to the same bytes, and
//     also into a record already holding other values (a complete encoding leaves nothing of
//     them);
//   - the encoding is bounded by the input: texts are copied from it, and every list element
//     takes at least one input byte;
//   - a copy and a clone encode alike (the zone and server routes' clones drop the flag);
//   - the caller-buffer form accepts exactly the buffers strictly larger than the encoding.
// Rules of single records are checked where they hold: input that ends before the code or the
// route type leaves them 0, a route record's encoding has its fixed size, and an account's
// token list keeps its content only when nothing follows the count.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "RecordFuzzSupport.h"
#include "base/container/VString.h"
#include "core/records/VornaRecords.h"

using namespace Vorna;
using VBase::VString;

namespace {

using fuzz_support::check;
using fuzz_support::EncodingOf;
using fuzz_support::SameBytes;

int BigEndianPrefix(const char* data, int length) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    v = (v << 8) | (i < length ? static_cast<uint8_t>(data[i]) : 0u);
  }
  return static_cast<int>(v);
}

// The reader's walk over an account's head, worked out independently: fixed-width fields take
// up to their width, a text its count and then its bytes when they are all there.
struct HeadWalk {
  const char* data;
  int length;
  int pos = 0;
  void Number() {
    if (pos < length) pos = pos + 4 <= length ? pos + 4 : length;
  }
  void Text() {
    if (pos >= length) return;
    const int start = pos;
    Number();
    if (pos >= length) return;
    const int n = BigEndianPrefix(data + start, length - start);
    if (n >= 1 && n <= length - pos) pos += n;
  }
};

// True when nothing follows an account's token count in the input.
bool CountEndsInput(const char* data, int length) {
  HeadWalk walk{data, length};
  walk.Number();  // platform
  walk.Text();    // open id
  walk.Text();    // second text
  walk.Number();  // token count
  return walk.pos >= length;
}

// Values no decoding of a complete encoding may leave behind.
void Pollute(Result& r) { r = Result(77, 5, 6, "stale"); }
void Pollute(InitializeInfo& r) { r = InitializeInfo(99, "stale key", "stale plug-in"); }
void Pollute(AccountInfo& r) {
  r.Platform = 3;
  r.OpenId = "stale";
  r.ExtInfo = "stale ext";
  r.SetToken(1, "stale token", 12);
  r.SetToken(2, "another", 13);
}
void Pollute(Token& r) {
  r.Type = 4;
  r.Value = "stale";
  r.Expire = 5;
}
void Pollute(UserInfo& r) {
  r.ChannelId = 8;
  r.OpenId = "stale";
}
void Pollute(ConnectedInfo& r) {
  Pollute(r.AccountInfo);
  r.RouteInfo.ServerId = 42;
  r.RouteInfo.AllowLost = true;
  r.WaitingInfo.Pos = 1;
  r.WaitingInfo.QueueLen = 2;
  r.WaitingInfo.EstimateTime = 3;
  r.ExtInfo = "stale";
}
void Pollute(ZoneRouteInfo& r) {
  r.AllowLost = true;
  r.TypeId = 5;
  r.ZoneId = 6;
}
void Pollute(ServerRouteInfo& r) {
  r.AllowLost = true;
  r.ServerId = 5;
}
void Pollute(NameRouteInfo& r) {
  r.AllowLost = true;
  r.ServiceName = "stale";
}
void Pollute(WaitingInfo& r) {
  r.Pos = 4;
  r.QueueLen = 5;
  r.EstimateTime = 6;
}

// A complete encoding overwrites every field, except an account's token list when nothing
// follows its count: an empty list then leaves the list that was there.
template <typename Record>
bool OverwritesAll(const Record&) {
  return true;
}
bool OverwritesAll(const AccountInfo& account) { return account.Tokens.Count() > 0; }

// The checks every record shares; returns the decoded record's encoding.
template <typename Record>
VString CheckRecord(const char* data, int length, size_t perByteBound) {
  Record first;
  check(first.Decode(data, length));
  const VString once = EncodingOf(first);
  check(static_cast<size_t>(once.GetLength()) <= perByteBound * static_cast<size_t>(length) + 64);

  Record fresh;
  check(fresh.Decode(once));
  check(SameBytes(EncodingOf(fresh), once));

  if (OverwritesAll(first)) {
    Record stale;
    Pollute(stale);
    check(stale.Decode(once));
    check(SameBytes(EncodingOf(stale), once));
  }

  const Record copy(first);
  check(SameBytes(EncodingOf(copy), once));

  char small[96];
  int room = static_cast<int>(sizeof small);
  const int fits = first.Encode(small, room);
  check((fits == 1) == (once.GetLength() < static_cast<int>(sizeof small)));
  if (fits == 1) {
    check(room == once.GetLength());
    check(std::memcmp(small, once.data(), room) == 0);
  }
  return once;
}

template <typename Record>
void CheckFullClone(const Record& record) {
  std::unique_ptr<VBase::VObject> clone(record.Clone());
  const Record* typed = dynamic_cast<const Record*>(clone.get());
  check(typed != nullptr);
  check(SameBytes(EncodingOf(*typed), EncodingOf(record)));
}

void FuzzAccount(const char* data, int length) {
  CheckRecord<AccountInfo>(data, length, 16);
  AccountInfo account;
  check(account.Decode(data, length));
  CheckFullClone(account);
  // Every element is a token, and lookups agree with the list.
  for (int i = 0; i < account.Tokens.Count(); ++i) {
    const Token* token = dynamic_cast<const Token*>(account.Tokens.ObjectAtIndex(i));
    check(token != nullptr);
    check(account.GetToken(token->Type) != nullptr);
  }
  // A token list already there survives input that ends at the count, and only then.
  AccountInfo stale;
  stale.SetToken(9, "kept", 1);
  check(stale.Decode(data, length));
  if (CountEndsInput(data, length)) {
    check(stale.Tokens.Count() == 1 && stale.GetTokenLen(9) == 4);
    check(account.Tokens.Count() == 0);
  } else {
    check(SameBytes(EncodingOf(stale), EncodingOf(account)));
  }
  account.Reset();
  check(account.Platform == 0 && account.OpenId.GetLength() == 0 && account.Tokens.Count() == 0);
}

void FuzzToken(const char* data, int length) {
  CheckRecord<Token>(data, length, 16);
  Token token;
  check(token.Decode(data, length));
  CheckFullClone(token);
  // The text form escapes the value: no raw "&" or "=" between the keys, at most three bytes
  // for each byte of the value.
  VString text;
  token.ToString(text);
  const std::string form(text.data(), text.GetLength());
  const size_t value = form.find("&Value=");
  check(value != std::string::npos);
  const size_t expire = form.rfind("&Expire=");
  check(expire != std::string::npos && expire >= value + 7);
  check(form.find_first_of("&=", value + 7) == expire);
  check(expire - (value + 7) <= 3u * static_cast<size_t>(token.Value.GetLength()));
}

template <typename Route>
void FuzzRoute(const char* data, int length, int type, int fixedSize) {
  const VString once = CheckRecord<Route>(data, length, 1);
  if (fixedSize > 0) check(once.GetLength() == fixedSize);
  Route route;
  check(route.Decode(data, length));
  // Input that ends before the type sets it to 0; otherwise the type is the first four bytes
  // big-endian, missing ones read as zero.
  Route empty;
  empty.RouteType = 9;
  check(empty.Decode(data, 0));
  check(empty.GetRouteType() == 0);
  check(route.GetRouteType() == (length == 0 ? 0 : BigEndianPrefix(data, length)));

  // The zone and server clones are new default records with only their own fields copied:
  // the default type, the flag false, then the same own fields.
  if (type != kRouteTypeName) {
    std::unique_ptr<VBase::VObject> clone(static_cast<const VBase::VObject&>(route).Clone());
    const Route* typed = dynamic_cast<const Route*>(clone.get());
    check(typed != nullptr && typed->GetRouteType() == type && !typed->AllowLost);
    const VString cloned = EncodingOf(*typed);
    check(cloned.GetLength() == once.GetLength());
    check(BigEndianPrefix(cloned.data(), cloned.GetLength()) == type && cloned.data()[4] == 0);
    check(std::memcmp(cloned.data() + 5, once.data() + 5, once.GetLength() - 5) == 0);
  }

  std::unique_ptr<RouteInfoBase> made(CreateRouteInfo(type));
  check(made != nullptr);
  check(dynamic_cast<Route*>(made.get()) != nullptr);
  check(made->GetRouteType() == type && !made->AllowLost);
  check(made->Decode(data, length));
  check(SameBytes(EncodingOf(*made), once));
}

void FuzzResult(const char* data, int length) {
  const VString once = CheckRecord<Result>(data, length, 1);
  Result result;
  Pollute(result);
  check(result.Decode(data, length));
  if (length == 0) check(result.ErrorCode == 0 && result.Ext == 5 && result.Ext2 == 6);
  CheckFullClone(result);
  const VString text = result.ToString();
  check(text.GetLength() >= result.Reason.GetLength());
  // Code, reason length, reason, two extension codes.
  check(once.GetLength() == 16 + result.Reason.GetLength());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const char* data = reinterpret_cast<const char*>(bytes) + 1;
  const int length = static_cast<int>(size - 1);
  switch (bytes[0] % 10) {
    case 0:
      FuzzResult(data, length);
      break;
    case 1: {
      const VString once = CheckRecord<InitializeInfo>(data, length, 1);
      InitializeInfo info;
      check(info.Decode(data, length));
      CheckFullClone(info);
      check(once.GetLength() == 16 + info.PluginName.GetLength() + info.GameKey.GetLength());
      break;
    }
    case 2:
      FuzzToken(data, length);
      break;
    case 3:
      FuzzAccount(data, length);
      break;
    case 4: {
      CheckRecord<ConnectedInfo>(data, length, 16);
      ConnectedInfo info;
      check(info.Decode(data, length));
      CheckFullClone(info);
      break;
    }
    case 5: {
      const VString once = CheckRecord<WaitingInfo>(data, length, 1);
      check(once.GetLength() == 12);
      break;
    }
    case 6: {
      const VString once = CheckRecord<UserInfo>(data, length, 1);
      UserInfo user;
      check(user.Decode(data, length));
      CheckFullClone(user);
      UserInfo again;
      check(again.Decode(once));
      check(again == user && !(again != user));
      break;
    }
    case 7:
      FuzzRoute<ZoneRouteInfo>(data, length, kRouteTypeZone, 13);
      break;
    case 8:
      FuzzRoute<ServerRouteInfo>(data, length, kRouteTypeServer, 13);
      break;
    default: {
      FuzzRoute<NameRouteInfo>(data, length, kRouteTypeName, 0);
      NameRouteInfo name;
      check(name.Decode(data, length));
      CheckFullClone(name);
      std::unique_ptr<VBase::VObject> clone(name.Clone());
      check(static_cast<NameRouteInfo*>(clone.get())->AllowLost == name.AllowLost);
      break;
    }
  }
  return 0;
}

// Byte forms, texts and value behaviour of the connector's records. Every vector below is
// written out by hand from the field tables (int32 4 bytes and int64 8 bytes big-endian, bool
// one byte, string a 4-byte count and the bytes).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "connector/records/ConnectorRecords.h"

namespace {

using Vorna::Conn::ConnectedInfo;
using Vorna::Conn::ConnectorResult;
using Vorna::Conn::GInitializeInfo;
using Vorna::Conn::InitializeInfo;
using Vorna::Conn::NameDataRouteInfo;
using Vorna::Conn::NameRouteInfo;
using Vorna::Conn::RouteInfoBase;
using Vorna::Conn::ServerRouteInfo;
using Vorna::Conn::TInitializeInfo;
using Vorna::Conn::ZoneRouteInfo;

// Takes ints so that values above 0x7F, such as 0xCD, need no cast in the lists; the narrowing to
// char keeps the bit pattern. push_back also keeps zero bytes, which building from a C string
// would stop at.
std::string Bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// Copies by length() and not up to a terminator, so a zero byte inside the text survives; the
// "a\0b" reason relies on this. A null data() is replaced by an empty literal, so std::string is
// not handed a null pointer.
std::string ToStd(const VBase::VString& s) {
  return std::string(s.data() != nullptr ? s.data() : "", static_cast<size_t>(s.length()));
}

// Takes the records' common base, so one helper serves all the record classes. The check on Encode
// is non-fatal: after a failure the caller still gets whatever was written, and its own comparison
// shows the difference.
std::string Encoded(const VBase::_tagVelmarBufferBase& record) {
  VBase::VString out;
  EXPECT_TRUE(record.Encode(out));
  return ToStd(out);
}

// ---- hand-made vectors ----

const std::string kDefaultResult(24, '\0');

// 25 bytes: the default form's 24 plus one byte of text. The offsets matter to the hand-pinned
// prefixes further down: the code ends at 4, the count at 8, the text at 9 and ext at 13.
const std::string kStoppedResult = Bytes({
    0x00, 0x00, 0x00, 0xCD,                          // errorCode 205
    0x00, 0x00, 0x00, 0x01, 0x78,                    // reason "x"
    0x00, 0x00, 0x00, 0x08,                          // ext 8
    0x00, 0x00, 0x00, 0x03,                          // ext2 3
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ext3 0
});

// Negative numbers are in two's complement: -23 is 0xFFFFFFE9, since 256 - 23 = 233 = 0xE9. The
// eight different bytes of ext3 make a wrong byte order or swapped halves visible.
const std::string kSignedResult = Bytes({
    0xFF, 0xFF, 0xFF, 0xE9,                          // errorCode -23
    0x00, 0x00, 0x00, 0x03, 0x61, 0x00, 0x62,        // reason "a\0b" (a zero byte inside)
    0x80, 0x00, 0x00, 0x00,                          // ext INT_MIN
    0x7F, 0xFF, 0xFF, 0xFF,                          // ext2 INT_MAX
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // ext3 0x0102030405060708
});

// 13 bytes: 4 for the type, 1 for the flag, then two int32 fields. Different values in TypeID and
// ZoneID show a swap of the two.
const std::string kZoneRoute = Bytes({
    0x00, 0x00, 0x00, 0x01,  // routeType 1
    0x01,                    // allowLost true
    0x00, 0x00, 0x00, 0x07,  // TypeID 7
    0x00, 0x00, 0x00, 0x09,  // ZoneID 9
});

// ServerID has its top bit set, so a reader or writer that passes it through a signed or 32-bit
// value in the wrong way gives different bytes.
const std::string kServerRoute = Bytes({
    0x00, 0x00, 0x00, 0x02,                          // routeType 2
    0x00,                                            // allowLost false
    0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,  // ServerID
});

const std::string kNameRoute = Bytes({
    0x00, 0x00, 0x00, 0x04,                // routeType 4
    0x00,                                  // allowLost false
    0x00, 0x00, 0x00, 0x03, 's', 'v', 'c'  // Name "svc"
});

const std::string kNameDataRoute = Bytes({
    0x00, 0x00, 0x00, 0x05,           // routeType 5
    0x01,                             // allowLost true
    0x00, 0x00, 0x00, 0x01, 'a',      // Name "a"
    0x00, 0x00, 0x00, 0x02, 'b', 'c'  // Data "bc"
});

// 37 bytes: eight 4-byte numbers and counts take 32, the flag takes 1 and InfoType the last 4.
// InfoType thus starts at offset 33, which the derived vector below depends on.
const std::string kDefaultInitialize = Bytes({
    0x00, 0x00, 0x00, 0x00,  // MaxBufferSize 0
    0x00, 0x00, 0x00, 0x00,  // MaxSendMessage 0
    0x00, 0x00, 0x00, 0x00,  // MaxRecvMessage 0
    0x00, 0x00, 0x00, 0x00,  // EncMethod 0
    0x00, 0x00, 0x00, 0x00,  // KeyMaking 0
    0x00, 0x00, 0x00, 0x00,  // DHInfo empty
    0x00, 0x00, 0x00, 0x0A,  // Timeout 10
    0x00, 0x00, 0x00, 0x0A,  // LoopInterval 10
    0x00,                    // ClearSendQueueOnReconnect false
    0x00, 0x00, 0x00, 0x00,  // InfoType 0
});

const std::string kInitialize = Bytes({
    0x00, 0x01, 0x00, 0x00,            // MaxBufferSize 65536
    0x00, 0x00, 0x04, 0x00,            // MaxSendMessage 1024
    0x00, 0x00, 0x08, 0x00,            // MaxRecvMessage 2048
    0x00, 0x00, 0x00, 0x03,            // EncMethod 3
    0x00, 0x00, 0x00, 0x01,            // KeyMaking 1
    0x00, 0x00, 0x00, 0x02, 'A', 'B',  // DHInfo "AB"
    0x00, 0x00, 0x00, 0x05,            // Timeout 5
    0x00, 0x00, 0x00, 0x14,            // LoopInterval 20
    0x01,                              // ClearSendQueueOnReconnect true
    0x00, 0x00, 0x00, 0x00,            // InfoType 0
});

// Keeps the first 33 bytes of the base form, which drops its InfoType 0, and appends InfoType 1
// and the two extra fields: 33 + 4 + 8 + 4 = 49. A change to the base vector's layout before
// InfoType moves the cut, so 33 must change with it. The base vector must also stay defined above
// this one, because both are built at start-up in order of definition.
const std::string kDefaultGInitialize =
    kDefaultInitialize.substr(0, 33) +
    Bytes({
        0x00, 0x00, 0x00, 0x01,                          // InfoType 1
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // UnitID 0
        0x00, 0x00, 0x00, 0x00,                          // ServiceName empty
    });

// Both halves of UnitID are non-zero and differ, so losing or swapping the upper 32 bits shows up.
// With four bytes of ServiceName the record is 53 bytes long.
const std::string kGInitialize = Bytes({
    0x00, 0x00, 0x10, 0x00,                          // MaxBufferSize 4096
    0x00, 0x00, 0x00, 0x00,                          // MaxSendMessage 0
    0x00, 0x00, 0x00, 0x00,                          // MaxRecvMessage 0
    0x00, 0x00, 0x00, 0x01,                          // EncMethod 1
    0x00, 0x00, 0x00, 0x02,                          // KeyMaking 2
    0x00, 0x00, 0x00, 0x00,                          // DHInfo empty
    0x00, 0x00, 0x00, 0x0A,                          // Timeout 10
    0x00, 0x00, 0x00, 0x0A,                          // LoopInterval 10
    0x00,                                            // ClearSendQueueOnReconnect false
    0x00, 0x00, 0x00, 0x01,                          // InfoType 1
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // UnitID 0x0000000100000002
    0x00, 0x00, 0x00, 0x04, 'e',  'c',  'h',  'o',   // ServiceName "echo"
});

// 4 bytes for the count of an empty address and 8 for a zero serverId.
const std::string kDefaultConnected(12, '\0');

const std::string kConnected = Bytes({
    0x00, 0x00, 0x00, 0x07, '1',  '.',  '2',  '.',  '3', '.', '4',  // serverAddress "1.2.3.4"
    0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A,                 // serverId 2^63 + 42
});

// ---- encoding ----

TEST(ConnectorResultTest, DefaultEncodesToTwentyFourZeroBytes) {
  EXPECT_EQ(kDefaultResult, Encoded(ConnectorResult()));
}

TEST(ConnectorResultTest, ValuesAndTextEncodeInFieldOrder) {
  // The constructor takes code, ext, ext2 and then the reason, while the byte form puts the reason
  // second. Three different numbers reveal a mix-up of the two orders.
  EXPECT_EQ(kStoppedResult, Encoded(ConnectorResult(205, 8, 3, "x")));

  // A null reason is accepted here; the text is set on the next line.
  ConnectorResult result(-23, INT_MIN, INT_MAX, nullptr);
  // The explicit length is needed: taken as a C string, the literal would end at its zero byte and
  // give just "a".
  result.reason.assign("a\0b", 3);
  result.ext3 = 0x0102030405060708LL;
  EXPECT_EQ(kSignedResult, Encoded(result));
}

TEST(ConnectorResultTest, DecodesVectorsIntoEveryField) {
  ConnectorResult stopped;
  // ASSERT stops the test when decoding fails, so the checks below do not report fields that were
  // not filled.
  ASSERT_TRUE(stopped.Decode(kStoppedResult.data(), static_cast<int>(kStoppedResult.size())));
  EXPECT_EQ(205, stopped.errorCode);
  EXPECT_EQ("x", ToStd(stopped.reason));
  EXPECT_EQ(8, stopped.ext);
  EXPECT_EQ(3, stopped.ext2);
  EXPECT_EQ(0, stopped.ext3);

  ConnectorResult signedResult;
  ASSERT_TRUE(signedResult.Decode(kSignedResult.data(), static_cast<int>(kSignedResult.size())));
  EXPECT_EQ(-23, signedResult.errorCode);
  EXPECT_EQ(std::string("a\0b", 3), ToStd(signedResult.reason));
  EXPECT_EQ(INT_MIN, signedResult.ext);
  EXPECT_EQ(INT_MAX, signedResult.ext2);
  EXPECT_EQ(0x0102030405060708LL, signedResult.ext3);
}

TEST(RouteInfoTest, RecordsEncodeTypeThenFlagThenOwnFields) {
  ZoneRouteInfo zone;
  zone.allowLost = true;
  zone.TypeID = 7;
  zone.ZoneID = 9;
  EXPECT_EQ(kZoneRoute, Encoded(zone));

  ServerRouteInfo server;
  // allowLost is left alone here and in the name route, so these vectors also pin its default of
  // false.
  server.ServerID = 0xFEDCBA9876543210ULL;
  EXPECT_EQ(kServerRoute, Encoded(server));

  NameRouteInfo name;
  name.Name = "svc";
  EXPECT_EQ(kNameRoute, Encoded(name));

  NameDataRouteInfo nameData;
  nameData.allowLost = true;
  nameData.Name = "a";
  nameData.Data = "bc";
  EXPECT_EQ(kNameDataRoute, Encoded(nameData));

  // The base alone: type then flag.
  RouteInfoBase none;
  EXPECT_EQ(Bytes({0x00, 0x00, 0x00, 0x00, 0x00}), Encoded(none));
  RouteInfoBase typed(2);
  typed.allowLost = true;
  EXPECT_EQ(Bytes({0x00, 0x00, 0x00, 0x02, 0x01}), Encoded(typed));
}

TEST(RouteInfoTest, DecodingVectorsRestoresTheRoutes) {
  ZoneRouteInfo zone;
  ASSERT_TRUE(zone.Decode(kZoneRoute.data(), static_cast<int>(kZoneRoute.size())));
  EXPECT_TRUE(zone.allowLost);
  EXPECT_EQ(7, zone.TypeID);
  EXPECT_EQ(9, zone.ZoneID);

  ServerRouteInfo server;
  ASSERT_TRUE(server.Decode(kServerRoute.data(), static_cast<int>(kServerRoute.size())));
  EXPECT_EQ(0xFEDCBA9876543210ULL, server.ServerID);
  EXPECT_FALSE(server.allowLost);

  NameDataRouteInfo nameData;
  ASSERT_TRUE(nameData.Decode(kNameDataRoute.data(), static_cast<int>(kNameDataRoute.size())));
  EXPECT_EQ(5, nameData.GetRouteType());
  EXPECT_EQ("a", ToStd(nameData.Name));
  EXPECT_EQ("bc", ToStd(nameData.Data));
}

TEST(InitializeInfoTest, DefaultsEncodeToTheirVectors) {
  // Checks the hand-written vector itself, so that a byte lost while editing it is reported as a
  // wrong size and not just as a mismatch with the encoder.
  EXPECT_EQ(37u, kDefaultInitialize.size());
  EXPECT_EQ(kDefaultInitialize, Encoded(InitializeInfo()));
  // The plain-client copy has the base's form and InfoType 0.
  EXPECT_EQ(kDefaultInitialize, Encoded(TInitializeInfo()));
  EXPECT_EQ(49u, kDefaultGInitialize.size());
  EXPECT_EQ(kDefaultGInitialize, Encoded(GInitializeInfo()));
}

TEST(InitializeInfoTest, ValuesEncodeInFieldOrder) {
  InitializeInfo info;
  info.MaxBufferSize = 65536;
  info.MaxSendMessage = 1024;
  info.MaxRecvMessage = 2048;
  info.EncMethod = 3;
  info.KeyMaking = 1;
  info.DHInfo = "AB";
  info.Timeout = 5;
  info.LoopInterval = 20;
  info.ClearSendQueueOnReconnect = true;
  EXPECT_EQ(kInitialize, Encoded(info));

  GInitializeInfo g;
  g.MaxBufferSize = 4096;
  g.EncMethod = 1;
  g.KeyMaking = 2;
  g.UnitID = 0x0000000100000002LL;
  g.ServiceName = "echo";
  EXPECT_EQ(kGInitialize, Encoded(g));

  // Decodes into a fresh record and picks fields from the start, middle and end. ServiceName comes
  // last, so it reads correctly only if the widths before it were right.
  GInitializeInfo decoded;
  ASSERT_TRUE(decoded.Decode(kGInitialize.data(), static_cast<int>(kGInitialize.size())));
  EXPECT_EQ(4096, decoded.MaxBufferSize);
  EXPECT_EQ(2, decoded.KeyMaking);
  EXPECT_EQ(1, decoded.InfoType);
  EXPECT_EQ(0x0000000100000002LL, decoded.UnitID);
  EXPECT_EQ("echo", ToStd(decoded.ServiceName));
}

TEST(ConnectedInfoTest, EncodesAddressThenServerId) {
  ConnectedInfo info;
  EXPECT_EQ(0u, info.serverId);
  EXPECT_EQ(kDefaultConnected, Encoded(info));
  info.serverAddress = "1.2.3.4";
  // 2^63 + 42 is above the signed 64-bit maximum, so the field has to be handled as unsigned all
  // the way.
  info.serverId = 0x800000000000002AULL;
  EXPECT_EQ(kConnected, Encoded(info));

  ConnectedInfo decoded;
  ASSERT_TRUE(decoded.Decode(kConnected.data(), static_cast<int>(kConnected.size())));
  EXPECT_EQ("1.2.3.4", ToStd(decoded.serverAddress));
  EXPECT_EQ(0x800000000000002AULL, decoded.serverId);
}

// ---- truncated input ----
//
// Every prefix of every vector is decoded into a record whose fields hold sentinel values, and
// compared with what the reading rules give for that prefix, worked out from the field layout
// alone: a fixed-width field with no byte left keeps its value (errorCode and routeType become
// 0), one cut inside takes the bytes there followed by zero bytes; a string is cleared, then
// filled only when its count is at least 1 and its bytes are all there.

enum FieldKind { kInt32, kInt64, kBool, kString };

// One entry for each field, in byte order. The index of an entry is also the index of the field's
// text in the lists that the adapters return.
struct Field {
  FieldKind kind;
  bool zeroWhenMissing;  // errorCode, routeType
};

// The field values (as text) that a prefix of length `available` of `bytes` gives, starting
// from `initial`.
std::vector<std::string> ExpectedAfterPrefix(const std::string& bytes, size_t available,
                                             const std::vector<Field>& layout,
                                             const std::vector<std::string>& initial) {
  // Starting from the sentinels makes "keeps its value" the outcome for a field that no case below
  // overwrites.
  std::vector<std::string> values = initial;
  size_t pos = 0;
  // Reads a big-endian number at pos. With no byte left it returns false and leaves `out` alone;
  // with some bytes missing it shifts in zeros. For example, kSignedResult cut at 21 leaves 01 02
  // of ext3, which gives 0x0102000000000000.
  auto fixed = [&](size_t width, unsigned long long& out) {
    if (pos >= available) return false;
    unsigned long long v = 0;
    for (size_t i = 0; i < width; ++i) {
      const size_t at = pos + i;
      // The cast to unsigned char matters where char is signed: a byte such as 0xCD would
      // otherwise be sign-extended and set all the higher bits of v.
      v = (v << 8) | (at < available ? static_cast<unsigned char>(bytes[at]) : 0u);
    }
    out = v;
    // After a cut field pos stops at `available`, not past it. The later fields then see nothing
    // left, and the unsigned subtraction `available - pos` in the string case cannot wrap.
    pos = pos + width <= available ? pos + width : available;
    return true;
  };
  for (size_t f = 0; f < layout.size(); ++f) {
    unsigned long long v = 0;
    switch (layout[f].kind) {
      case kInt32:
        if (fixed(4, v)) {
          // Going through unsigned int and then int brings the sign back, so 0xFFFFFFE9 becomes
          // "-23", the same text the adapters produce from an int field.
          values[f] = std::to_string(static_cast<int>(static_cast<unsigned int>(v)));
        } else if (layout[f].zeroWhenMissing) {
          values[f] = "0";
        }
        break;
      case kInt64:
        // The text is that of the unsigned value, so -7 reads "18446744073709551609". Adapters
        // with a signed 64-bit field must cast it to uint64_t to match.
        if (fixed(8, v)) values[f] = std::to_string(v);
        break;
      case kBool:
        if (fixed(1, v)) values[f] = v != 0 ? "true" : "false";
        break;
      case kString: {
        // Cleared before the count is read, so a string becomes empty even when no byte is left
        // for it, unlike the fixed-width fields.
        values[f] = "";
        // This break leaves the switch and not the loop: the fields after the string are still
        // worked out.
        if (!fixed(4, v)) break;
        const int count = static_cast<int>(static_cast<unsigned int>(v));
        // The signed count is tested against 1 before the cast to size_t, so -1 cannot turn into a
        // huge size. A refused string leaves pos just after its count, and the next field reads
        // the leftover bytes. With kSignedResult cut at 10, the count 3 exceeds the 2 bytes left:
        // reason is empty, ext takes 61 00 and two zero bytes, 0x61000000, and ext2 and ext3 keep
        // their sentinels.
        if (pos >= available || count < 1 || static_cast<size_t>(count) > available - pos) break;
        values[f] = bytes.substr(pos, static_cast<size_t>(count));
        pos += static_cast<size_t>(count);
        break;
      }
    }
  }
  return values;
}

// Must give the same two words as the kBool case of ExpectedAfterPrefix, as the results are
// compared as text.
std::string Text(bool b) { return b ? "true" : "false"; }

// Ties a record class to the rules above. `layout` and the list from `fields` must have the same
// length and order, since ExpectedAfterPrefix works by index on both; a new field in a record has
// to be added to all three members.
template <typename Record>
struct Adapter {
  std::vector<Field> layout;
  // Sets each field to a value unlike the one in the vectors where possible. A sentinel equal to
  // the vector's value could not tell a field that was read from one that was kept.
  std::function<void(Record&)> fillSentinels;
  // Gives the fields as text, so that numbers, flags and strings can be compared in one list and a
  // failure prints them readably.
  std::function<std::vector<std::string>(const Record&)> fields;
};

// Decodes the lengths from 0 up to and including the full size, so the 24-byte default result
// gives 25 rounds. A cut input is expected to return true from Decode as well; just the field
// values tell how much was there.
template <typename Record>
void CheckEveryPrefix(const char* name, const std::string& bytes, const Adapter<Record>& a) {
  // Used once to get the sentinels as text; it is not decoded into.
  Record start;
  a.fillSentinels(start);
  const std::vector<std::string> initial = a.fields(start);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    // A new record for every length, so that values from a shorter prefix cannot stand in for ones
    // the current decode failed to set.
    Record record;
    a.fillSentinels(record);
    // The pointer is to the whole vector and only the length shrinks, so a reader that ignores the
    // length picks up real bytes and fails the comparison wherever they are not zero.
    EXPECT_TRUE(record.Decode(bytes.data(), static_cast<int>(n)));
    EXPECT_EQ(ExpectedAfterPrefix(bytes, n, a.layout, initial), a.fields(record))
        << name << " prefix " << n << " of " << bytes.size();
  }
}

// errorCode is the one field here marked to become 0 when missing: at length 0 the record goes
// from 4444 to 0, reason from "old" to empty, and the three ext fields stay negative.
const Adapter<ConnectorResult> kResultAdapter = {
    {{kInt32, true}, {kString, false}, {kInt32, false}, {kInt32, false}, {kInt64, false}},
    [](ConnectorResult& r) {
      r.errorCode = 4444;
      r.reason = "old";
      r.ext = -5;
      r.ext2 = -6;
      r.ext3 = -7;
    },
    [](const ConnectorResult& r) {
      // ext3 is cast to unsigned to match how ExpectedAfterPrefix writes 64-bit values; without
      // the cast the kept sentinel -7 would still agree with nothing but its own signed text.
      return std::vector<std::string>{std::to_string(r.errorCode), ToStd(r.reason),
                                      std::to_string(r.ext), std::to_string(r.ext2),
                                      std::to_string(static_cast<uint64_t>(r.ext3))};
    }};

// The flag's sentinel is false because the zone vector carries true: the change appears at length
// 5, the first that includes the flag byte.
const Adapter<ZoneRouteInfo> kZoneAdapter = {
    {{kInt32, true}, {kBool, false}, {kInt32, false}, {kInt32, false}},
    [](ZoneRouteInfo& r) {
      r.routeType = 99;
      r.allowLost = false;
      r.TypeID = -1;
      r.ZoneID = -2;
    },
    [](const ZoneRouteInfo& r) {
      return std::vector<std::string>{std::to_string(r.routeType), Text(r.allowLost),
                                      std::to_string(r.TypeID), std::to_string(r.ZoneID)};
    }};

// Here the flag starts as true, since the server vector carries false. ServerID needs no cast
// before to_string, unlike the signed 64-bit fields.
const Adapter<ServerRouteInfo> kServerAdapter = {
    {{kInt32, true}, {kBool, false}, {kInt64, false}},
    [](ServerRouteInfo& r) {
      r.routeType = 99;
      r.allowLost = true;
      r.ServerID = 12345;
    },
    [](const ServerRouteInfo& r) {
      return std::vector<std::string>{std::to_string(r.routeType), Text(r.allowLost),
                                      std::to_string(r.ServerID)};
    }};

// Two strings in a row test that the second is found after the first. At length 10 the vector
// gives Name "a" and an empty Data; Data becomes "bc" only at the full 16 bytes.
const Adapter<NameDataRouteInfo> kNameDataAdapter = {
    {{kInt32, true}, {kBool, false}, {kString, false}, {kString, false}},
    [](NameDataRouteInfo& r) {
      r.routeType = 99;
      r.allowLost = false;
      r.Name = "old-name";
      r.Data = "old-data";
    },
    [](const NameDataRouteInfo& r) {
      return std::vector<std::string>{std::to_string(r.routeType), Text(r.allowLost), ToStd(r.Name),
                                      ToStd(r.Data)};
    }};

// No field is marked to become 0, so a missing leading MaxBufferSize keeps its value, unlike
// errorCode and routeType. The list must stay above the two adapters that copy it, as it is built
// at start-up in order of definition.
const std::vector<Field> kInitializeLayout = {
    {kInt32, false},  {kInt32, false}, {kInt32, false}, {kInt32, false}, {kInt32, false},
    {kString, false}, {kInt32, false}, {kInt32, false}, {kBool, false},  {kInt32, false}};

// Shared by the base and the derived adapter. InfoType is overwritten too, so the 0 or 1 seen
// after a full decode comes from the bytes and not from the constructor.
void FillInitializeSentinels(InitializeInfo& r) {
  r.MaxBufferSize = -11;
  r.MaxSendMessage = -12;
  r.MaxRecvMessage = -13;
  r.EncMethod = -14;
  r.KeyMaking = -15;
  r.DHInfo = "old";
  r.Timeout = -16;
  r.LoopInterval = -17;
  // True, because both default vectors and kGInitialize carry false at this place and so show
  // whether the byte was read.
  r.ClearSendQueueOnReconnect = true;
  r.InfoType = -18;
}

// The order has to follow kInitializeLayout entry by entry.
std::vector<std::string> InitializeFields(const InitializeInfo& r) {
  return {std::to_string(r.MaxBufferSize),   std::to_string(r.MaxSendMessage),
          std::to_string(r.MaxRecvMessage),  std::to_string(r.EncMethod),
          std::to_string(r.KeyMaking),       ToStd(r.DHInfo),
          std::to_string(r.Timeout),         std::to_string(r.LoopInterval),
          Text(r.ClearSendQueueOnReconnect), std::to_string(r.InfoType)};
}

const Adapter<InitializeInfo> kInitializeAdapter = {kInitializeLayout, &FillInitializeSentinels,
                                                    &InitializeFields};

// The layout is made by a lambda called on the spot: the base's ten entries, then UnitID and
// ServiceName, in the order their bytes follow InfoType. The other two lambdas extend the base
// helpers in the same way.
const Adapter<GInitializeInfo> kGInitializeAdapter = {
    [] {
      std::vector<Field> layout = kInitializeLayout;
      layout.push_back({kInt64, false});
      layout.push_back({kString, false});
      return layout;
    }(),
    [](GInitializeInfo& r) {
      FillInitializeSentinels(r);
      r.UnitID = -19;
      r.ServiceName = "old-service";
    },
    [](const GInitializeInfo& r) {
      std::vector<std::string> fields = InitializeFields(r);
      fields.push_back(std::to_string(static_cast<uint64_t>(r.UnitID)));
      fields.push_back(ToStd(r.ServiceName));
      return fields;
    }};

// The string comes first here: at length 0 the address is already empty while serverId keeps 77.
const Adapter<ConnectedInfo> kConnectedAdapter = {
    {{kString, false}, {kInt64, false}},
    [](ConnectedInfo& r) {
      r.serverAddress = "old";
      r.serverId = 77;
    },
    [](const ConnectedInfo& r) {
      return std::vector<std::string>{ToStd(r.serverAddress), std::to_string(r.serverId)};
    }};

// The default vectors are mostly zeros and test the empty strings; the filled ones test cuts
// inside a text or a number. A new record or vector needs its own line here.
TEST(TruncatedInputTest, EveryPrefixFollowsTheReadingRules) {
  CheckEveryPrefix("default result", kDefaultResult, kResultAdapter);
  CheckEveryPrefix("stopped result", kStoppedResult, kResultAdapter);
  CheckEveryPrefix("signed result", kSignedResult, kResultAdapter);
  CheckEveryPrefix("zone route", kZoneRoute, kZoneAdapter);
  CheckEveryPrefix("server route", kServerRoute, kServerAdapter);
  CheckEveryPrefix("name-data route", kNameDataRoute, kNameDataAdapter);
  CheckEveryPrefix("default initialize", kDefaultInitialize, kInitializeAdapter);
  CheckEveryPrefix("initialize", kInitialize, kInitializeAdapter);
  CheckEveryPrefix("default g-initialize", kDefaultGInitialize, kGInitializeAdapter);
  CheckEveryPrefix("g-initialize", kGInitialize, kGInitializeAdapter);
  CheckEveryPrefix("connected", kConnected, kConnectedAdapter);
}

// A few prefixes pinned by hand, so that a fault shared by the rules above and the reader
// cannot hide.
TEST(TruncatedInputTest, HandPinnedPrefixesOfTheStoppedResult) {
  // The expected values are literals and do not come from ExpectedAfterPrefix. At length 8, for
  // instance, the count 1 has been read but its text is missing, so the reason is empty, and ext
  // has no byte left and keeps the sentinel -5.
  struct Case {
    size_t length;
    int errorCode;
    const char* reason;
    int ext;
  } cases[] = {
      {0, 0, "", -5},     // nothing: the code reads as 0, ext keeps its value
      {3, 0, "", -5},     // 00 00 00 and a zero byte
      {4, 205, "", -5},   // the code only
      {8, 205, "", -5},   // the count 1 but no byte for it
      {9, 205, "x", -5},  // code and reason
      {12, 205, "x", 0},  // 00 00 00 and a zero byte
      {13, 205, "x", 8},
  };
  for (const Case& c : cases) {
    ConnectorResult r;
    kResultAdapter.fillSentinels(r);
    r.Decode(kStoppedResult.data(), static_cast<int>(c.length));
    // The length is added to the message to tell which row failed, as the loop goes on after a
    // mismatch.
    EXPECT_EQ(c.errorCode, r.errorCode) << c.length;
    EXPECT_EQ(c.reason, ToStd(r.reason)) << c.length;
    EXPECT_EQ(c.ext, r.ext) << c.length;
  }
}

TEST(TruncatedInputTest, HostileStringCountsReadNothing) {
  // A reason count of 0x7FFFFFFF, then of -1: the reason stays empty and nothing is allocated
  // from the count.
  for (int first : {0x7F, 0xFF}) {
    // The two counts meet different limits: 0x7FFFFFFF is larger than the single byte left, and
    // 0xFFFFFFFF read as signed is below 1. The valid code 1 in front shows that the fields before
    // a bad count are kept.
    const std::string bytes = Bytes({0x00, 0x00, 0x00, 0x01, first, 0xFF, 0xFF, 0xFF, 'z'});
    ConnectorResult r;
    r.Decode(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(1, r.errorCode);
    EXPECT_EQ("", ToStd(r.reason));
  }
}

// ---- texts ----

TEST(ConnectorResultTest, ToStringFormatsTheNumbersThenTheReason) {
  EXPECT_EQ("3, ext:0, ext2:0, ext3:0, Connect Timeout",
            ToStd(ConnectorResult(3, "Connect Timeout").ToString()));
  ConnectorResult stopped(205, 8, 3, "x");
  stopped.ext3 = -1;
  EXPECT_EQ("205, ext:8, ext2:3, ext3:-1, x", ToStd(stopped.ToString()));
  // With an empty reason the separator after ext3 stays, so the text ends in a comma and a space.
  EXPECT_EQ("0, ext:0, ext2:0, ext3:0, ", ToStd(ConnectorResult().ToString()));
}

TEST(ConnectorResultTest, ToStringCutsTheNumbersAt49CharactersButKeepsTheReason) {
  // INT_MIN has the longest decimal form of an int, 11 characters, which pushes the numeric part
  // past the limit.
  ConnectorResult extreme(INT_MIN, INT_MIN, INT_MIN, nullptr);
  extreme.ext3 = LLONG_MIN;
  // 300 characters are far more than the limit on the numbers, so the full text at the end proves
  // that the reason is added outside it.
  const std::string longReason(300, 'r');
  extreme.reason = longReason.c_str();
  // "-2147483648, ext:-2147483648, ext2:-2147483648, " is 48 characters; the 49th is the "e"
  // of "ext3:".
  EXPECT_EQ("-2147483648, ext:-2147483648, ext2:-2147483648, e" + longReason,
            ToStd(extreme.ToString()));
}

// ---- value behaviour ----

TEST(ConnectorResultTest, ConstructorsResetAndSuccessSetTheDocumentedFields) {
  ConnectorResult byCode(7);
  EXPECT_EQ(7, byCode.errorCode);
  EXPECT_TRUE(byCode.reason.empty());

  ConnectorResult withExt(2, 5, "t");
  EXPECT_EQ(5, withExt.ext);
  EXPECT_EQ(0, withExt.ext2);
  EXPECT_EQ("t", ToStd(withExt.reason));

  ConnectorResult r(205, 8, 3, "stop");
  // The stale value gives the zero check on ext3 below something to detect. The constructor's ext2
  // of 3 does the same for ext2, which this form of Reset takes no argument for.
  r.ext3 = 99;
  r.Reset(207, -23, "send");
  EXPECT_EQ(207, r.errorCode);
  EXPECT_EQ(-23, r.ext);
  EXPECT_EQ(0, r.ext2);
  EXPECT_EQ(0, r.ext3);
  EXPECT_EQ("send", ToStd(r.reason));

  // Made non-zero again: the Reset before left both at 0, and the checks after the next one would
  // pass even if it cleared nothing.
  r.ext2 = 4;
  r.ext3 = 5;
  r.Reset(3, "Connect Timeout");
  EXPECT_EQ(0, r.ext);
  EXPECT_EQ(0, r.ext2);
  EXPECT_EQ(0, r.ext3);

  r.Reset(205, 1, 2, "both");
  EXPECT_EQ(1, r.ext);
  EXPECT_EQ(2, r.ext2);
  EXPECT_FALSE(r.IsSuccess());
  // Comparing with a bare code holds although ext, ext2 and reason are set, so they play no part
  // in it.
  EXPECT_TRUE(r == Vorna::Conn::kErrorStoppedByServer);
  EXPECT_TRUE(r != Vorna::Conn::kErrorSuccess);

  // With this, all four fields besides the code are filled when Success is called, and each must
  // be cleared.
  r.ext3 = 6;
  r.Success();
  EXPECT_TRUE(r.IsSuccess());
  EXPECT_TRUE(r.reason.empty());
  EXPECT_EQ(0, r.ext);
  EXPECT_EQ(0, r.ext2);
  EXPECT_EQ(0, r.ext3);
}

TEST(ConnectorResultTest, CopyAndCloneCarryAllFiveFields) {
  ConnectorResult source(205, 8, 3, "stop");
  source.ext3 = -9;
  ConnectorResult copy(source);
  ConnectorResult assigned;
  assigned = source;
  // Clone returns a new object that the caller owns; the unique_ptr deletes it. `clone` below is
  // just a typed view of the same object and must not be deleted.
  std::unique_ptr<VBase::VObject> cloned(source.Clone());
  auto* clone = dynamic_cast<ConnectorResult*>(cloned.get());
  ASSERT_NE(nullptr, clone);
  const ConnectorResult* all[] = {&copy, &assigned, clone};
  for (const ConnectorResult* r : all) {
    // Full copies are compared through their byte forms because IsEqual is true just for the very
    // same object. The encoding covers all five fields, ext3 included.
    EXPECT_EQ(Encoded(source), Encoded(*r));
    // Equality stays identity.
    EXPECT_FALSE(source.IsEqual(r));
  }
  EXPECT_TRUE(source.IsEqual(&source));
}

TEST(RouteInfoTest, ConstructorsSetTheRouteTypes) {
  EXPECT_EQ(0, RouteInfoBase().GetRouteType());
  EXPECT_EQ(4, RouteInfoBase(4).GetRouteType());
  EXPECT_EQ(1, ZoneRouteInfo().GetRouteType());
  EXPECT_EQ(2, ServerRouteInfo().GetRouteType());
  EXPECT_EQ(4, NameRouteInfo().GetRouteType());
  EXPECT_EQ(Vorna::Conn::kRouteSpecifyNameData, NameDataRouteInfo().GetRouteType());
  EXPECT_FALSE(ZoneRouteInfo().allowLost);
}

TEST(RouteInfoTest, ClonesAreFullCopiesOfTheSameClass) {
  // Checked at compile time and without creating an object. The unique_ptr<ServerRouteInfo>
  // further down takes the result of Clone without a cast and depends on this return type.
  static_assert(std::is_same<decltype(std::declval<const ServerRouteInfo&>().Clone()),
                             ServerRouteInfo*>::value,
                "the server route's Clone gives a server route");

  NameDataRouteInfo nameData;
  nameData.allowLost = true;
  nameData.Name = "svc";
  nameData.Data = "payload";
  std::unique_ptr<VBase::VObject> cloned(nameData.Clone());
  auto* copy = dynamic_cast<NameDataRouteInfo*>(cloned.get());
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(5, copy->GetRouteType());
  EXPECT_TRUE(copy->allowLost);
  EXPECT_EQ("svc", ToStd(copy->Name));
  EXPECT_EQ("payload", ToStd(copy->Data));
  // Asked in both directions, since each side runs its own IsEqual.
  EXPECT_FALSE(nameData.IsEqual(copy));
  EXPECT_FALSE(copy->IsEqual(&nameData));

  ZoneRouteInfo zone;
  zone.allowLost = true;
  zone.TypeID = 7;
  zone.ZoneID = 9;
  std::unique_ptr<VBase::VObject> zoneClone(zone.Clone());
  ASSERT_NE(nullptr, dynamic_cast<ZoneRouteInfo*>(zoneClone.get()));
  EXPECT_EQ(kZoneRoute, Encoded(*static_cast<ZoneRouteInfo*>(zoneClone.get())));

  ServerRouteInfo server;
  server.ServerID = 0xFEDCBA9876543210ULL;
  std::unique_ptr<ServerRouteInfo> serverClone(server.Clone());
  EXPECT_EQ(kServerRoute, Encoded(*serverClone));

  // Through the base pointer the subclass's own fields still travel.
  const RouteInfoBase& asBase = zone;
  std::unique_ptr<VBase::VObject> viaBase(asBase.Clone());
  // The 13 bytes of the zone vector are expected although both Clone and Encode are called through
  // RouteInfoBase. A sliced copy would give the base form of 5 bytes.
  EXPECT_EQ(kZoneRoute, Encoded(*static_cast<RouteInfoBase*>(viaBase.get())));

  NameRouteInfo name;
  name.Name = "svc";
  NameRouteInfo assigned;
  // Assignment has to carry the inherited type and flag as well as Name; the vector holds all
  // three.
  assigned = name;
  EXPECT_EQ(kNameRoute, Encoded(assigned));
}

TEST(InitializeInfoTest, InfoTypeTellsTheClassesApartAndSurvivesCopies) {
  EXPECT_EQ(0, InitializeInfo().InfoType);
  EXPECT_EQ(0, TInitializeInfo().InfoType);
  EXPECT_EQ(1, GInitializeInfo().InfoType);
  EXPECT_EQ(10, InitializeInfo().Timeout);
  EXPECT_EQ(10, InitializeInfo().LoopInterval);

  GInitializeInfo g;
  g.MaxBufferSize = 4096;
  g.EncMethod = 1;
  g.KeyMaking = 2;
  g.UnitID = 0x0000000100000002LL;
  g.ServiceName = "echo";
  const InitializeInfo& asBase = g;
  std::unique_ptr<VBase::VObject> cloned(asBase.Clone());
  auto* copy = dynamic_cast<GInitializeInfo*>(cloned.get());
  ASSERT_NE(nullptr, copy);
  // The whole 53-byte form is compared, so a copy that dropped the derived fields or fell back to
  // InfoType 0 is noticed.
  EXPECT_EQ(kGInitialize, Encoded(*copy));

  GInitializeInfo assigned;
  assigned = g;
  EXPECT_EQ(kGInitialize, Encoded(assigned));

  TInitializeInfo t;
  t.MaxSendMessage = 1024;
  std::unique_ptr<VBase::VObject> tClone(t.Clone());
  // InfoType is 0 for this class and for its base alike, so the cast is what shows that the clone
  // kept its class.
  auto* tCopy = dynamic_cast<TInitializeInfo*>(tClone.get());
  ASSERT_NE(nullptr, tCopy);
  EXPECT_EQ(1024, tCopy->MaxSendMessage);
  EXPECT_EQ(0, tCopy->InfoType);
}

TEST(ConnectedInfoTest, CopiesCarryBothFields) {
  ConnectedInfo info;
  info.serverAddress = "1.2.3.4";
  info.serverId = 0x800000000000002AULL;
  ConnectedInfo copy(info);
  ConnectedInfo assigned;
  assigned = info;
  std::unique_ptr<VBase::VObject> cloned(info.Clone());
  ASSERT_NE(nullptr, dynamic_cast<ConnectedInfo*>(cloned.get()));
  // The copy constructor, the assignment and Clone are separate paths, so each result is held
  // against the same 19-byte vector.
  EXPECT_EQ(kConnected, Encoded(copy));
  EXPECT_EQ(kConnected, Encoded(assigned));
  EXPECT_EQ(kConnected, Encoded(*static_cast<ConnectedInfo*>(cloned.get())));
}

TEST(ErrorCodeTest, CodesHaveTheirFixedValues) {
  using namespace Vorna::Conn;
  // The right-hand numbers are literals on purpose of the check: the sequence has gaps, such as 5
  // to 7 and 201 to 203, and an enumerator added without its own value could shift those after it.
  // A new code needs a new row.
  const std::pair<int, int> codes[] = {
      {kErrorSuccess, 0},
      {kErrorInner, 1},
      {kErrorNetwork, 2},
      {kErrorTimeout, 3},
      {kErrorInvalidArgument, 4},
      {kErrorBufferTooSmall, 5},
      {kErrorNoQueueInfo, 7},
      {kErrorNotSupported, 10},
      {kErrorTokenInvalid, 100},
      {kErrorNoToken, 101},
      {kErrorNetworkException, 201},
      {kErrorProtocol, 203},
      {kErrorClosedByPeer, 204},
      {kErrorStoppedByServer, 205},
      {kErrorPackageIncomplete, 206},
      {kErrorSendFailed, 207},
      {kErrorRecvFailed, 208},
      {kErrorStayInQueue, 209},
      {kErrorServerFull, 210},
      {kErrorTokenServer, 211},
      {kErrorAuthFailed, 212},
      {kErrorRecvOverflow, 213},
      {kErrorLocalDNS, 214},
  };
  // A failure prints the expected number first, which identifies the row, and the loop goes on to
  // the rest.
  for (const auto& c : codes) EXPECT_EQ(c.second, c.first);
}

}  // namespace

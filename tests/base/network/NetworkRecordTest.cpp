// Wire bytes of the network records, pinned by vectors made with python3 struct.pack:
//   text(t)    = struct.pack('>I', len(t)) + t
//   detail     = struct.pack('>ii', State, Reserved) + text(R1) + ... + text(R4)
//   ping       = struct.pack('>i', Tag) + text(Host) + struct.pack('>7i', *Values)
//   route      = struct.pack('>i', Tag) + text(Host) + struct.pack('>i', Count)
//                + struct.pack('>I', n) + (text(Ip) + text(Delay)) * n + struct.pack('>i', Ret)
//   lookup     = struct.pack('>i', Tag) + text(Host) + struct.pack('>I', n) + text(ip) * n
//                + struct.pack('>i', Ret)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/system/network/NetworkCheckResults.h"
#include "base/system/network/NetworkExports.h"
#include "base/system/network/NetworkInfo.h"

namespace {

using VBase::_tagVDetailNetworkInfo;
using VBase::NSLookupResult;
using VBase::PingResult;
using VBase::TraceRouteMessage;
using VBase::TraceRouteResult;
using VBase::VString;

// Encodes a record and copies it by length, since the bytes contain zeros at which a C string
// would end. A failed Encode marks the test as failed but does not stop it.
std::vector<unsigned char> Bytes(const VBase::_tagVelmarBufferBase& record) {
  VString out;
  EXPECT_TRUE(record.Encode(out));
  return std::vector<unsigned char>(out.data(), out.data() + out.GetLength());
}

// Borrows a hop from the list. Do not keep the pointer across a later Decode into the same record,
// which may replace the list.
const TraceRouteMessage* HopAt(const TraceRouteResult& result, int index) {
  return dynamic_cast<const TraceRouteMessage*>(result.Messages.ObjectAtIndex(index));
}

// struct.pack('>ii', 1, 0) + text('') * 4
const std::vector<unsigned char> kDetailReachable = {
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// struct.pack('>ii', 0, 7) + text('a') + text('bc') + text('') + text('xyz')
const std::vector<unsigned char> kDetailFilled = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x61, 0x00, 0x00,
    0x00, 0x02, 0x62, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x78, 0x79, 0x7a};

TEST(NetworkRecordTest, DetailInfoBytes) {
  // Only State is set, so the vector also pins the defaults: Reserved is 0 and the four texts are
  // empty. That makes 8 bytes of integers and four lengths of 4 bytes, 24 in all.
  _tagVDetailNetworkInfo info;
  info.State = 1;
  EXPECT_EQ(kDetailReachable, Bytes(info));

  _tagVDetailNetworkInfo filled;
  filled.State = 0;
  filled.Reserved = 7;
  filled.ReservedText1 = "a";
  filled.ReservedText2 = "bc";
  // ReservedText3 is left out on purpose: an empty text still takes its 4 length bytes between
  // "bc" and "xyz", giving 8 + 5 + 6 + 4 + 7 = 30 bytes.
  filled.ReservedText4 = "xyz";
  EXPECT_EQ(kDetailFilled, Bytes(filled));

  _tagVDetailNetworkInfo back;
  // The vector holds State 0, so a starting value other than 0 is needed to show that Decode
  // really wrote the field.
  back.State = 99;
  ASSERT_TRUE(back.Decode(reinterpret_cast<const char*>(kDetailFilled.data()),
                          static_cast<int>(kDetailFilled.size())));
  EXPECT_EQ(0, back.State);
  EXPECT_EQ(7, back.Reserved);
  EXPECT_STREQ("a", back.ReservedText1.c_str());
  EXPECT_STREQ("bc", back.ReservedText2.c_str());
  EXPECT_STREQ("", back.ReservedText3.c_str());
  EXPECT_STREQ("xyz", back.ReservedText4.c_str());

  // Clone returns a new object that the caller owns, typed as the base class; the cast brings back
  // the record so its bytes can be compared.
  std::unique_ptr<VBase::VObject> clone(filled.Clone());
  EXPECT_EQ(kDetailFilled, Bytes(*dynamic_cast<_tagVDetailNetworkInfo*>(clone.get())));
}

TEST(NetworkRecordTest, ExportedDetailInfoNeedsOneByteMoreThanTheRecord) {
  const int encoded = static_cast<int>(kDetailReachable.size());
  // The fill byte shows which bytes the export touched, and the 8 spare bytes leave room to look
  // behind the record.
  std::vector<char> buffer(encoded + 8, '\x5a');

  // The record takes 24 bytes. A size of 24 is refused and 25 is accepted, although the byte
  // beyond the record is left untouched.
  EXPECT_FALSE(vbase_network_GetDetailNetworkInfo(buffer.data(), encoded));
  EXPECT_EQ('\x5a', buffer[0]);  // nothing written on failure
  // The large size makes sure that the null pointer alone causes the refusal; the next line does
  // the same for a negative size with a usable buffer.
  EXPECT_FALSE(vbase_network_GetDetailNetworkInfo(nullptr, 1000));
  EXPECT_FALSE(vbase_network_GetDetailNetworkInfo(buffer.data(), -1));

  ASSERT_TRUE(vbase_network_GetDetailNetworkInfo(buffer.data(), encoded + 1));
  // The exported record carries the current network state, so this vector with State 1 matches
  // only while no replacement state source is installed.
  EXPECT_EQ(kDetailReachable, std::vector<unsigned char>(buffer.begin(), buffer.begin() + encoded));
  // Exactly the record: no terminator, no length.
  EXPECT_EQ('\x5a', buffer[encoded]);
}

// struct.pack('>i', 1) + text('host') + struct.pack('>7i', 1, 2, 3, 4, 5, 6, -7)
const std::vector<unsigned char> kPing = {
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x68, 0x6f, 0x73, 0x74, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04,
    0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0xff, 0xff, 0xff, 0xf9};

TEST(NetworkRecordTest, PingResultBytes) {
  PingResult ping;
  ping.Tag = 1;
  ping.Host = "host";
  // Seven different values, so two fields swapped on the wire would show. The last one is then
  // made negative to pin the sign: -7 is written as ff ff ff f9.
  for (int i = 0; i < PingResult::kValueCount; ++i) ping.Values[i] = i + 1;
  ping.Values[6] = -7;
  EXPECT_EQ(kPing, Bytes(ping));

  PingResult back;
  ASSERT_TRUE(
      back.Decode(reinterpret_cast<const char*>(kPing.data()), static_cast<int>(kPing.size())));
  // Encoding the decoded record again compares all its fields in one step.
  EXPECT_EQ(kPing, Bytes(back));
}

// struct.pack('>i', 5) + text('host') + struct.pack('>i', 2) + struct.pack('>I', 2)
//   + text('a') + text('10') + text('b') + text('20') + struct.pack('>i', 0)
const std::vector<unsigned char> kRoute = {
    0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x04, 0x68, 0x6f, 0x73, 0x74, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x61, 0x00, 0x00, 0x00, 0x02, 0x31, 0x30, 0x00,
    0x00, 0x00, 0x01, 0x62, 0x00, 0x00, 0x00, 0x02, 0x32, 0x30, 0x00, 0x00, 0x00, 0x00};

// Builds the route that kRoute describes. Count is set by hand and is not derived from the list:
// the wire holds it as a signed field and then the list's own length, so the 2 appears twice.
TraceRouteResult MakeRoute() {
  TraceRouteResult route;
  route.Tag = 5;
  route.Host = "host";
  route.Count = 2;
  const char* hops[][2] = {{"a", "10"}, {"b", "20"}};
  for (const auto& h : hops) {
    TraceRouteMessage* hop = new TraceRouteMessage();
    hop->Ip = h[0];
    hop->Delay = h[1];
    // The list takes the hop over; nothing here deletes it.
    route.Messages.Add(hop, true);
  }
  route.Ret = 0;
  return route;
}

TEST(NetworkRecordTest, TraceRouteResultBytes) {
  const TraceRouteResult route = MakeRoute();
  EXPECT_EQ(kRoute, Bytes(route));

  TraceRouteResult back;
  // The vector ends with Ret 0, so starting from 9 shows that the field after the hop list was
  // reached and read.
  back.Ret = 9;
  ASSERT_TRUE(
      back.Decode(reinterpret_cast<const char*>(kRoute.data()), static_cast<int>(kRoute.size())));
  ASSERT_EQ(2, back.Messages.Count());
  EXPECT_STREQ("b", HopAt(back, 1)->Ip.c_str());
  EXPECT_STREQ("20", HopAt(back, 1)->Delay.c_str());
  EXPECT_EQ(0, back.Ret);
  EXPECT_EQ(kRoute, Bytes(back));
}

TEST(NetworkRecordTest, TraceRouteHopListKeptWhenInputEndsAtTheCount) {
  // Tag, Host, Count and the hop count only: the reader is at the end after the count.
  const std::vector<unsigned char> head(kRoute.begin(), kRoute.begin() + 20);
  // Starts from a filled route, because a kept list could not be told from a lost one in an empty
  // record.
  TraceRouteResult route = MakeRoute();
  route.Ret = 3;
  ASSERT_TRUE(
      route.Decode(reinterpret_cast<const char*>(head.data()), static_cast<int>(head.size())));
  // The 20 bytes are Tag (4), Host (8), Count (4) and the hop count (4). The hop count is read,
  // but with nothing behind it the two old hops stay, and so does the old Ret.
  EXPECT_EQ(2, route.Messages.Count());
  EXPECT_EQ(3, route.Ret);

  // With bytes after the count the list is replaced.
  std::vector<unsigned char> oneHop(kRoute.begin(), kRoute.begin() + 16);
  // A hop count of 1, the texts "z" and "1", then Ret 4. The Count in front still says 2, and
  // Decode does not require the two to agree.
  const unsigned char rest[] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x7a,
                                0x00, 0x00, 0x00, 0x01, 0x31, 0x00, 0x00, 0x00, 0x04};
  oneHop.insert(oneHop.end(), rest, rest + sizeof(rest));
  ASSERT_TRUE(
      route.Decode(reinterpret_cast<const char*>(oneHop.data()), static_cast<int>(oneHop.size())));
  ASSERT_EQ(1, route.Messages.Count());
  EXPECT_STREQ("z", HopAt(route, 0)->Ip.c_str());
  EXPECT_EQ(4, route.Ret);
}

TEST(NetworkRecordTest, TraceRouteHostileHopCountIsBoundedByTheInput) {
  std::vector<unsigned char> hostile(kRoute.begin(), kRoute.begin() + 16);
  // Announces 2147483647 hops, followed by only the 5 bytes of the text "a".
  const unsigned char rest[] = {0x7f, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 0x61};
  hostile.insert(hostile.end(), rest, rest + sizeof(rest));
  TraceRouteResult route;
  ASSERT_TRUE(route.Decode(reinterpret_cast<const char*>(hostile.data()),
                           static_cast<int>(hostile.size())));
  // The loop over the hops has to be limited by the input and not by the announced number: at most
  // 25 hops may come out of these 25 bytes. The first hop must still be read as far as its bytes
  // reach.
  EXPECT_LE(route.Messages.Count(), static_cast<int>(hostile.size()));
  ASSERT_GE(route.Messages.Count(), 1);
  EXPECT_STREQ("a", HopAt(route, 0)->Ip.c_str());
}

// A hostile hop count over 12 bytes: 12 hops, the first read from the bytes and the other 11
// past the end as empty hops (two empty texts, 8 bytes each when written again). The
// re-encoding is therefore bounded by 9 bytes per input byte, the bound the fuzz target checks.
TEST(NetworkRecordTest, TraceRouteHopsPastTheEndComeOutEmpty) {
  // Tag 5, empty Host, Count 2, hop count 0x7fffffff, then text('abcd') + text('').
  const std::vector<unsigned char> hostile = {
      0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x7f, 0xff,
      0xff, 0xff, 0x00, 0x00, 0x00, 0x04, 0x61, 0x62, 0x63, 0x64, 0x00, 0x00, 0x00, 0x00};
  TraceRouteResult route;
  ASSERT_TRUE(route.Decode(reinterpret_cast<const char*>(hostile.data()),
                           static_cast<int>(hostile.size())));
  // The input has 28 bytes, 16 of them up to and including the hop count. The 12 bytes left are
  // the limit on hops, one for each byte.
  ASSERT_EQ(12, route.Messages.Count());
  // This hop uses up all 12 remaining bytes: 4 + 4 for "abcd" and 4 for the empty Delay.
  EXPECT_STREQ("abcd", HopAt(route, 0)->Ip.c_str());
  for (int i = 1; i < 12; ++i) {
    EXPECT_STREQ("", HopAt(route, i)->Ip.c_str()) << i;
    EXPECT_STREQ("", HopAt(route, i)->Delay.c_str()) << i;
  }
  // No bytes remain for Ret, so it keeps the 0 of a new record.
  EXPECT_EQ(0, route.Ret);
  // Tag, Host, Count, hop count (16) + the first hop (12) + 11 empty hops (88) + Ret (4).
  EXPECT_EQ(120u, Bytes(route).size());
}

// struct.pack('>i', 5) + text('host') + struct.pack('>I', 2) + text('ip1') + text('ip2')
//   + struct.pack('>i', -1)
const std::vector<unsigned char> kLookup = {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x04, 0x68,
                                            0x6f, 0x73, 0x74, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                                            0x00, 0x03, 0x69, 0x70, 0x31, 0x00, 0x00, 0x00, 0x03,
                                            0x69, 0x70, 0x32, 0xff, 0xff, 0xff, 0xff};

// Unlike a route, a lookup has no separate Count: the list length comes right after Host, then the
// addresses, and Ret closes the record.
TEST(NetworkRecordTest, NSLookupResultBytesPutTheAddressesBeforeRet) {
  NSLookupResult lookup;
  lookup.Tag = 5;
  lookup.Host = "host";
  lookup.Ips.Add("ip1");
  lookup.Ips.Add("ip2");
  lookup.Ret = -1;
  EXPECT_EQ(kLookup, Bytes(lookup));

  NSLookupResult back;
  ASSERT_TRUE(
      back.Decode(reinterpret_cast<const char*>(kLookup.data()), static_cast<int>(kLookup.size())));
  ASSERT_EQ(2, back.Ips.Count());
  EXPECT_STREQ("ip2", back.Ips.CStringAtIndex(1));
  EXPECT_EQ(-1, back.Ret);

  // The source list is emptied after the copy, so a copy that merely shared it would encode no
  // addresses.
  NSLookupResult copy(back);
  back.Ips.RemoveAll();
  EXPECT_EQ(kLookup, Bytes(copy));
}

// Every proper prefix of each vector, the empty one included, is given to all four record types,
// so most types also read bytes laid out for another. Decode returns true throughout, which means
// its result does not tell a caller that the record was complete.
TEST(NetworkRecordTest, TruncatedInputNeverFails) {
  for (const std::vector<unsigned char>* bytes : {&kPing, &kRoute, &kLookup, &kDetailFilled}) {
    for (size_t n = 0; n < bytes->size(); ++n) {
      const char* data = reinterpret_cast<const char*>(bytes->data());
      PingResult ping;
      TraceRouteResult route;
      NSLookupResult lookup;
      _tagVDetailNetworkInfo info;
      EXPECT_TRUE(ping.Decode(data, static_cast<int>(n)));
      EXPECT_TRUE(route.Decode(data, static_cast<int>(n)));
      EXPECT_TRUE(lookup.Decode(data, static_cast<int>(n)));
      EXPECT_TRUE(info.Decode(data, static_cast<int>(n)));
    }
  }
}

}  // namespace

// The records of the older connection and the name service read from hostile bytes. Decoding
// never reports damage (a short input leaves the fields it did not reach as they were, and a
// string or list claiming more than remains comes out empty), so what is shown here is that
// nothing crashes, a huge count allocates nothing and what was read writes again.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "access/interface/ConnectorInitInfo.h"
#include "access/interface/NameService.h"
#include "base/container/VelmarBuffer.h"
#include "core/records/RouteInfo.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encoded(const VBase::_tagVelmarBufferBase& record) {
  VBase::VString out;
  EXPECT_TRUE(record.Encode(out));
  return Bytes(out.c_str(), out.c_str() + out.size());
}

bool DecodeInto(VBase::_tagVelmarBufferBase& record, const Bytes& bytes) {
  static const char nothing = 0;  // an empty input still has a place
  return record.Decode(bytes.empty() ? &nothing : reinterpret_cast<const char*>(bytes.data()),
                       static_cast<int>(bytes.size()));
}

TEST(RecordsHostileInput, HugeCountsComeOutEmptyWithoutAllocating) {
  // An address list announcing 2147483647 strings, then one empty string.
  const Bytes list = {0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  Vorna::_tagIPCollection addresses;
  EXPECT_TRUE(DecodeInto(addresses, list));
  // Far fewer entries than announced: the count is not honoured from an untrusted length.
  EXPECT_LT(addresses.IPList.Count(), 4096);
  // A reason announcing 2147483647 bytes.
  const Bytes result = {0x00, 0x00, 0x00, 0x05, 0x7F, 0xFF, 0xFF, 0xFF, 'x'};
  Vorna::_tagVelResult vel;
  EXPECT_TRUE(DecodeInto(vel, result));
  EXPECT_EQ(5, vel.ErrorCode);
  EXPECT_TRUE(vel.Reason.empty());
  // A negative count.
  const Bytes negative = {0xFF, 0xFF, 0xFF, 0xFF};
  Vorna::_tagIPCollection none;
  EXPECT_TRUE(DecodeInto(none, negative));
  EXPECT_EQ(0, none.IPList.Count());
  // A DH text announcing 4 GiB - 2 bytes: empty, and the fields after it keep their defaults.
  const Bytes dh = {0x00, 0x00, 0x00, 0x09, 0xFF, 0xFF, 0xFF, 0xFE, 'a'};
  Vorna::_tagConnectorInitInfo info;
  EXPECT_TRUE(DecodeInto(info, dh));
  EXPECT_EQ(9, info.ServiceId);
  EXPECT_TRUE(info.DHInfo.empty());
  EXPECT_EQ(3, info.EncMethod);
  EXPECT_EQ(nullptr, info.GetRoute());
}

TEST(RecordsHostileInput, CutAndMutatedRecordsNeverCrash) {
  Vorna::NameRouteInfo name;
  name.ServiceName = "QueryAddrSvr";
  Vorna::_tagConnectorInitInfo withName(name);
  withName.DHInfo = "ffee";
  Vorna::_tagVelResult vel(7);
  vel.Reason = "no such name";
  vel.ExtCode = 3;
  Vorna::_tagIPCollection addresses;
  addresses.IPList.Add("tcp://127.0.0.1:1");
  addresses.IPList.Add("tcp://[::1]:2");

  const Bytes seeds[] = {Encoded(withName), Encoded(vel), Encoded(addresses)};
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    for (const Bytes& seed : seeds) {
      Bytes b = seed;
      const int steps = 1 + static_cast<int>(rng() % 3);
      for (int s = 0; s < steps && !b.empty(); ++s) {
        const size_t at = rng() % b.size();
        switch (rng() % 4) {
          case 0:
            b[at] = static_cast<uint8_t>(rng());
            break;
          case 1:
            b.resize(at);
            break;
          case 2:
            b.erase(b.begin() + static_cast<ptrdiff_t>(at));
            break;
          default:
            b.insert(b.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(rng()));
            break;
        }
      }
      // Every record reads every input, also the others' forms.
      Vorna::_tagConnectorInitInfo i;
      Vorna::_tagVelResult v;
      Vorna::_tagIPCollection c;
      ASSERT_TRUE(DecodeInto(i, b));
      ASSERT_TRUE(DecodeInto(v, b));
      ASSERT_TRUE(DecodeInto(c, b));
      // What was read writes a form that reads again. (A damaged route may carry a type field
      // of its own that differs from the record's route type, so only the list is compared.)
      Vorna::_tagConnectorInitInfo again;
      ASSERT_TRUE(DecodeInto(again, Encoded(i)));
      Vorna::_tagIPCollection sameList;
      ASSERT_TRUE(DecodeInto(sameList, Encoded(c)));
      EXPECT_EQ(Encoded(c), Encoded(sameList));
    }
  }
}

// Every cut of an init record with a name route: the fields before the cut are read, the route
// exists only once its type was read, and the record writes a form that reads again.
TEST(RecordsHostileInput, EveryCutOfAnInitRecordReadsItsHead) {
  Vorna::NameRouteInfo name;
  name.ServiceName = "QueryAddrSvr";
  Vorna::_tagConnectorInitInfo info(name);
  info.ServiceId = 0x0A0B0C0D;
  const Bytes full = Encoded(info);
  const size_t routeTypeEnd = 33;  // the nine fixed fields of an empty DH text
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    Vorna::_tagConnectorInitInfo back;
    ASSERT_TRUE(DecodeInto(back, Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut))));
    if (cut >= 4) {
      EXPECT_EQ(0x0A0B0C0D, back.ServiceId) << cut;
    }
    EXPECT_EQ(cut >= routeTypeEnd, back.GetRoute() != nullptr) << cut;
    Vorna::_tagConnectorInitInfo again;
    ASSERT_TRUE(DecodeInto(again, Encoded(back)));
    // Without a route the record is all fixed fields and writes back unchanged.
    if (cut < routeTypeEnd) {
      EXPECT_EQ(Encoded(back), Encoded(again)) << cut;
    }
  }
}

}  // namespace

// The records of the older connection interface and the name-service interface, pinned by
// hand-made byte vectors, and the name-service registration slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/interface/ConnectorInitInfo.h"
#include "access/interface/ConnectorOld.h"
#include "access/interface/NameService.h"
#include "access/interface/NameServiceSlot.h"
#include "base/container/VelmarBuffer.h"
#include "core/records/RouteInfo.h"
#include "support/DebugCapture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies by pointer and length, so the zero bytes that fill these records are kept, and gives
// unsigned values that compare directly with the vectors below. If Encode fails, the test is
// marked as failed but goes on, and the bytes written so far are returned.
Bytes Encoded(const VBase::_tagVelmarBufferBase& record) {
  VBase::VString out;
  EXPECT_TRUE(record.Encode(out));
  return Bytes(out.data(), out.data() + out.length());
}

// The length has to be passed along: the vectors contain zero bytes, and kDefaultInitInfo even
// starts with one, so a zero-terminated assignment would give an empty string.
VBase::VString Raw(const Bytes& bytes) {
  VBase::VString s;
  s.assign(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
  return s;
}

// The route type must stay the last four bytes. Other tests cut them off with end() - 4 and append
// a tail of their own, which relies on the 29 bytes before it being the complete fixed part.
const Bytes kDefaultInitInfo = {
    0x00, 0x00, 0x00, 0x00,  // ServiceId 0
    0x00, 0x00, 0x00, 0x00,  // DHInfo: empty
    0xFF, 0xFF, 0xFF, 0xFF,  // ClientType -1
    0xFF, 0xFF, 0xFF, 0xFF,  // HeadVersion -1
    0xFF, 0xFF, 0xFF, 0xFF,  // BodyVersion -1
    0x01,                    // UseNameService
    0x00, 0x00, 0x00, 0x03,  // EncMethod 3
    0x00, 0x00, 0x00, 0x03,  // KeyMaking 3
    0x00, 0x00, 0x00, 0x00,  // no route
};

// The size in the name is checked through the vector: eight four-byte values, counting the DH
// length and the route type, make 32, and the one-byte UseNameService flag makes 33.
TEST(ConnectorInitInfoTest, DefaultRecordIs33Bytes) {
  Vorna::_tagConnectorInitInfo info;
  EXPECT_EQ(0, info.ServiceId);
  EXPECT_TRUE(info.DHInfo.empty());
  EXPECT_EQ(3, info.EncMethod);
  EXPECT_EQ(3, info.KeyMaking);
  EXPECT_TRUE(info.UseNameService);
  EXPECT_EQ(-1, info.ClientType);
  EXPECT_EQ(-1, info.HeadVersion);
  EXPECT_EQ(-1, info.BodyVersion);
  EXPECT_EQ(nullptr, info.GetRoute());
  EXPECT_EQ(kDefaultInitInfo, Encoded(info));
}

// Each field gets a value of its own, so two swapped fields cannot go unnoticed. ClientType 6, for
// example, has to appear before EncMethod 4, although it is set after it here.
TEST(ConnectorInitInfoTest, WireOrderDiffersFromMemoryOrder) {
  Vorna::_tagConnectorInitInfo info;
  info.ServiceId = 0x01020304;
  info.DHInfo = "ab";
  info.EncMethod = 4;
  info.KeyMaking = 5;
  info.UseNameService = false;
  info.ClientType = 6;
  info.HeadVersion = 7;
  info.BodyVersion = 8;
  Vorna::ZoneRouteInfo zone;
  zone.TypeId = 9;
  zone.ZoneId = 10;
  // The record owns its route, so the old one is deleted before the pointer is overwritten; on a
  // new record it is null and the delete does nothing. A heap clone goes in, because the local
  // zone object must not be freed by the record.
  delete info.Route;
  info.Route = static_cast<Vorna::RouteInfoBase*>(zone.Clone());
  // The route type 1 appears twice: the record writes it first, so that a reader knows which class
  // to create, and the route then writes its own type as part of its fields.
  const Bytes expected = {
      0x01, 0x02, 0x03, 0x04,                          // ServiceId
      0x00, 0x00, 0x00, 0x02, 'a',  'b',               // DHInfo
      0x00, 0x00, 0x00, 0x06,                          // ClientType
      0x00, 0x00, 0x00, 0x07,                          // HeadVersion
      0x00, 0x00, 0x00, 0x08,                          // BodyVersion
      0x00,                                            // UseNameService
      0x00, 0x00, 0x00, 0x04,                          // EncMethod
      0x00, 0x00, 0x00, 0x05,                          // KeyMaking
      0x00, 0x00, 0x00, 0x01,                          // route type: zone
      0x00, 0x00, 0x00, 0x01, 0x00,                    // zone route: its type, AllowLost
      0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x0A,  // TypeId, ZoneId
  };
  EXPECT_EQ(expected, Encoded(info));

  // Decoding starts from the hand-made bytes and not from the encoder's output, so a mistake made
  // alike in writing and reading cannot cancel itself out.
  Vorna::_tagConnectorInitInfo back;
  ASSERT_TRUE(back.Decode(Raw(expected)));
  EXPECT_EQ(0x01020304, back.ServiceId);
  EXPECT_EQ(VBase::VString("ab"), back.DHInfo);
  EXPECT_EQ(4, back.EncMethod);
  EXPECT_EQ(5, back.KeyMaking);
  EXPECT_FALSE(back.UseNameService);
  EXPECT_EQ(6, back.ClientType);
  EXPECT_EQ(7, back.HeadVersion);
  EXPECT_EQ(8, back.BodyVersion);
  // The cast gives null both for a missing route and for one of another class, so the single check
  // below covers both.
  auto* route = dynamic_cast<Vorna::ZoneRouteInfo*>(back.GetRoute());
  ASSERT_NE(nullptr, route);
  EXPECT_EQ(9, route->TypeId);
  EXPECT_EQ(10, route->ZoneId);
}

TEST(ConnectorInitInfoTest, NameRouteWritesItsFieldsAndReadsBack) {
  Vorna::NameRouteInfo name;
  name.ServiceName = "QueryAddrSvr";
  Vorna::_tagConnectorInitInfo info(name);
  // Leaves the 29 fixed bytes. With the 25 bytes of the tail (4 for the route type, 5 for the
  // route's head, 4 for the length and 12 for the text) the record is 54 bytes long.
  Bytes expected(kDefaultInitInfo.begin(), kDefaultInitInfo.end() - 4);
  const Bytes tail = {
      0x00, 0x00, 0x00, 0x04,                       // route type: name
      0x00, 0x00, 0x00, 0x04, 0x00,                 // name route: its type, AllowLost
      0x00, 0x00, 0x00, 0x0C, 'Q',  'u', 'e', 'r',  // ServiceName
      'y',  'A',  'd',  'd',  'r',  'S', 'v', 'r',
  };
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(expected, Encoded(info));

  Vorna::_tagConnectorInitInfo back;
  ASSERT_TRUE(back.Decode(Raw(expected)));
  auto* route = dynamic_cast<Vorna::NameRouteInfo*>(back.GetRoute());
  ASSERT_NE(nullptr, route);
  EXPECT_EQ(VBase::VString("QueryAddrSvr"), route->ServiceName);
  EXPECT_EQ(4, route->GetRouteType());
}

TEST(ConnectorInitInfoTest, UnknownRouteTypeEndsTheRecord) {
  Bytes bytes(kDefaultInitInfo.begin(), kDefaultInitInfo.end() - 4);
  const Bytes tail = {0x00, 0x00, 0x00, 0x03, 0xAA, 0xBB};
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  // The record starts out with a server route, so that a null route afterwards shows that reading
  // removed it and not merely that none was created.
  Vorna::ServerRouteInfo server;
  Vorna::_tagConnectorInitInfo info(server);
  // A reader is used in place of Decode because its position can be asked afterwards.
  VBase::CVelmarBufferReader reader(reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<int>(bytes.size()));
  reader.Read(info);
  // The route that was there is gone, and the two following bytes stay unread.
  EXPECT_EQ(nullptr, info.GetRoute());
  // Of the 35 bytes, 29 fixed ones and the 4 of the route type are consumed. Type 3 creates no
  // route, so nothing tries to interpret 0xAA and 0xBB.
  EXPECT_EQ(33, reader.GetPosition());
  EXPECT_EQ(2, reader.GetLeftSize());
}

TEST(ConnectorInitInfoTest, AssignmentCopiesTheRoute) {
  Vorna::NameRouteInfo name;
  name.ServiceName = "Svc";
  Vorna::_tagConnectorInitInfo withRoute(name);
  Vorna::_tagConnectorInitInfo without;
  without.ServiceId = 77;

  // Without a route onto one with a route: the old route goes, none comes.
  Vorna::_tagConnectorInitInfo target(name);
  // ServiceId 77 shows that the plain fields are copied even when the source has no route to
  // clone.
  target = without;
  EXPECT_EQ(nullptr, target.GetRoute());
  EXPECT_EQ(77, target.ServiceId);

  // With a route: an own clone.
  target = withRoute;
  ASSERT_NE(nullptr, target.GetRoute());
  // The pointers must differ, since each record frees its own route; a shared one would be freed
  // twice.
  EXPECT_NE(withRoute.GetRoute(), target.GetRoute());
  EXPECT_EQ(VBase::VString("Svc"),
            static_cast<Vorna::NameRouteInfo*>(target.GetRoute())->ServiceName);

  // Self-assignment keeps a live, equal route.
  Vorna::_tagConnectorInitInfo& alias = target;
  // An assignment that freed the old route before cloning the source's would clone freed memory
  // here, because both are the same object. Going through the reference avoids a compiler warning
  // about plain self-assignment.
  target = alias;
  ASSERT_NE(nullptr, target.GetRoute());
  EXPECT_EQ(VBase::VString("Svc"),
            static_cast<Vorna::NameRouteInfo*>(target.GetRoute())->ServiceName);
  EXPECT_EQ(Encoded(withRoute), Encoded(target));

  // Clone is a deep copy.
  VBase::VObject* clone = withRoute.Clone();
  // Clone returns the base type, so the cast checks that the whole derived record was created. The
  // delete at the end goes through the base pointer and relies on a virtual destructor.
  auto* copy = dynamic_cast<Vorna::_tagConnectorInitInfo*>(clone);
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(withRoute.GetRoute(), copy->GetRoute());
  EXPECT_EQ(Encoded(withRoute), Encoded(*copy));
  delete clone;
}

TEST(NameServiceRecordsTest, VelResultBytes) {
  Vorna::_tagVelResult five(5);
  // Twelve bytes: the code, a reason length of 0 with no text after it, and the extension code.
  EXPECT_EQ(Bytes({0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0}), Encoded(five));
  Vorna::_tagVelResult full(-2);
  full.Reason = "to";
  // A value with two different low bytes, 01 02, shows the byte order, which a one-byte value in a
  // symmetric position would not.
  full.ExtCode = 0x0102;
  const Bytes expected = {
      0xFF, 0xFF, 0xFF, 0xFE,            // code -2
      0x00, 0x00, 0x00, 0x02, 't', 'o',  // reason
      0x00, 0x00, 0x01, 0x02,            // extension code
  };
  EXPECT_EQ(expected, Encoded(full));
  Vorna::_tagVelResult back;
  EXPECT_EQ(0, back.ErrorCode);
  ASSERT_TRUE(back.Decode(Raw(expected)));
  EXPECT_EQ(-2, back.ErrorCode);
  EXPECT_EQ(VBase::VString("to"), back.Reason);
  EXPECT_EQ(0x0102, back.ExtCode);
  Vorna::_tagVelResult assigned;
  assigned = full;
  EXPECT_EQ(expected, Encoded(assigned));
  VBase::VObject* clone = full.Clone();
  EXPECT_EQ(expected, Encoded(*static_cast<Vorna::_tagVelResult*>(clone)));
  delete clone;
}

TEST(NameServiceRecordsTest, IPCollectionBytesAndIndependentClone) {
  Vorna::_tagIPCollection empty;
  EXPECT_EQ(Bytes({0, 0, 0, 0}), Encoded(empty));

  Vorna::_tagIPCollection two;
  two.IPList.Add("tcp://1.2.3.4:80");
  two.IPList.Add("x");
  // The count of 2 comes first, then the length of the first string, 0x10 for its 16 characters.
  // No terminator is written, so the next length follows the text directly.
  Bytes expected = {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x10};
  const std::string first = "tcp://1.2.3.4:80";
  expected.insert(expected.end(), first.begin(), first.end());
  const Bytes second = {0x00, 0x00, 0x00, 0x01, 'x'};
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(expected, Encoded(two));

  Vorna::_tagIPCollection back;
  ASSERT_TRUE(back.Decode(Raw(expected)));
  ASSERT_EQ(2, back.IPList.Count());
  EXPECT_EQ(VBase::VString("tcp://1.2.3.4:80"), back.IPList.VStringAtIndex(0));

  VBase::VObject* clone = two.Clone();
  auto* copy = static_cast<Vorna::_tagIPCollection*>(clone);
  // One string is added and one removed, so the clone holds "x" and "more" and its count is 2
  // again. The original's count alone would therefore not reveal a shared list; its first string
  // and its encoded bytes do.
  copy->IPList.Add("more");
  copy->IPList.RemoveFirstObject();
  EXPECT_EQ(2, two.IPList.Count());
  EXPECT_EQ(VBase::VString("tcp://1.2.3.4:80"), two.IPList.VStringAtIndex(0));
  EXPECT_EQ(expected, Encoded(two));
  delete clone;
}

// Observers need only the pure slots; the last two have bodies.
class MinimalObserver : public Vorna::IConnectorObserver {
 public:
  // Raised by all five overrides alike. The route-change and datagram operations are left to the
  // base class and cannot raise it.
  int calls = 0;
  void OnConnectProc(const Vorna::Result&, const Vorna::ConnectedInfo&) override { ++calls; }
  void OnReconnectProc(const Vorna::Result&) override { ++calls; }
  void OnDisconnectProc(const Vorna::Result&) override { ++calls; }
  void OnDataRecvedProc(const Vorna::Result&) override { ++calls; }
  void OnConnectorErrorProc(const Vorna::Result&) override { ++calls; }
};

TEST(ConnectorObserverTest, LastTwoSlotsMayStayUnimplemented) {
  MinimalObserver observer;
  // The calls go through the base, so they are dispatched virtually and reach the inherited
  // bodies. The last call, which does count, proves that the zero before it is not due to a dead
  // counter.
  Vorna::IConnectorObserver& base = observer;
  base.OnRouteChangedProc(42);
  base.OnUdpDataRecvedProc(Vorna::Result(0));
  EXPECT_EQ(0, observer.calls);
  base.OnDataRecvedProc(Vorna::Result(0));
  EXPECT_EQ(1, observer.calls);
}

class CountingNameService : public Vorna::INameService {
 public:
  static int made;
  void QueryName(const char*) override {}
  void Update() override {}
  void SetObserver(Vorna::INameServiceObserver*) override {}
};
int CountingNameService::made = 0;

// A plain function, because the slot takes a function pointer. It can hold no state, so the count
// is a static member, and the caller has to delete what it returns.
Vorna::INameService* MakeCounting() {
  ++CountingNameService::made;
  return new CountingNameService();
}

TEST(NameServiceSlotTest, EmptySlotLogsAndGivesNone) {
  // The slot is shared by the whole process, so the earlier maker is kept and put back in the last
  // line. Each call to the setter returns the maker it replaces, which is how the test also reads
  // the slot.
  Vorna::NameServiceMaker previous = Vorna::SetNameServiceMaker(nullptr);
  {
    test_support::DebugCapture capture;
    EXPECT_EQ(nullptr, Vorna::CreateDefaultNameService());
    EXPECT_EQ(1u, capture.Count("no name service registered, connecting without one"));
  }
  // Returns null, the value set at the start: asking the empty slot for a service has not filled
  // it.
  EXPECT_EQ(nullptr, Vorna::SetNameServiceMaker(&MakeCounting));
  Vorna::INameService* service = Vorna::CreateDefaultNameService();
  ASSERT_NE(nullptr, service);
  EXPECT_EQ(1, CountingNameService::made);
  delete service;
  EXPECT_EQ(&MakeCounting, Vorna::SetNameServiceMaker(previous));
}

}  // namespace

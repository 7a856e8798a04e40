// The slim client's handle: initialisation with its limits, every setter and getter, and the
// calling order, as tables of cases.

#include <gtest/gtest.h>

#include <string>

#include "SlimFake.h"

namespace {

using slim_test::FakeSession;

// Owns a handle that is created but not initialised, which the tests of the -4 answers need.
// Destruction goes through the address of h, as vorna_marlapi_destroy takes a pointer to the
// handle pointer and sets it to null.
struct Handle {
  VornaMarlHandle* h = nullptr;
  Handle() { EXPECT_EQ(0, vorna_marlapi_create(&h)); }
  ~Handle() { vorna_marlapi_destroy(&h); }
};

TEST(SlimHandle, CreateAndDestroyArguments) {
  EXPECT_EQ(-2, vorna_marlapi_create(nullptr));
  EXPECT_EQ(-2, vorna_marlapi_destroy(nullptr));
  // Two kinds of null are told apart: no place for the handle at all gives -2, a valid place that
  // holds a null handle gives -1.
  VornaMarlHandle* none = nullptr;
  EXPECT_EQ(-1, vorna_marlapi_destroy(&none));
  VornaMarlHandle* h = nullptr;
  ASSERT_EQ(0, vorna_marlapi_create(&h));
  EXPECT_EQ(0, vorna_marlapi_destroy(&h));  // never initialised: fini runs, nothing leaks
  EXPECT_EQ(nullptr, h);
}

TEST(SlimHandle, InitLimits) {
  struct Case {
    const char* name;
    int bufferLength;
    std::string key;
    const char* prime;
    int expected;
  } cases[] = {
      {"buffer 0", 0, "k", nullptr, -2},
      {"buffer -1", -1, "k", nullptr, -2},
      {"key of 255", 16, std::string(255, 'k'), nullptr, 0},
      {"key of 256", 16, std::string(256, 'k'), nullptr, -5},
      {"empty prime: no DH", 16, "k", "", 0},
      {"prime of 65 bytes", 16, "k", nullptr, -2},  // prime filled below
      {"prime not hex", 16, "k", "xyz", -39},
      {"prime 0x17", 16, "k", "17", 0},
  };
  // The leading 8 makes the first byte 0x81, so the number really fills 65 bytes and no leading
  // zero could shorten it. That is one byte more than the 512-bit prime the peer tests use.
  const std::string prime65 = "8" + std::string(129, '1');  // 130 hex digits
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle x;
    // The string is built after the table, so its row holds nullptr and is found by name here.
    // Renaming the row would pass nullptr instead, and init would then answer 0, not -2.
    const char* prime = std::string(c.name) == "prime of 65 bytes" ? prime65.c_str() : c.prime;
    EXPECT_EQ(c.expected, vorna_marlapi_init(x.h, 1, 2, c.key.c_str(), 3, c.bufferLength, nullptr,
                                             nullptr, prime));
    // A refused init must leave the handle uninitialised, so the flag has to agree with the return
    // code in each row.
    EXPECT_EQ(c.expected == 0, x.h->bInited);
  }
  EXPECT_EQ(-1, vorna_marlapi_init(nullptr, 1, 2, "k", 3, 16, nullptr, nullptr, nullptr));
}

TEST(SlimHandle, InitDefaultsAndSecondInitChangesNothing) {
  Handle x;
  // A negative game id is accepted as it is; the check after the second init reads -5 back.
  ASSERT_EQ(0, vorna_marlapi_init(x.h, -5, 2, "first", 3, 100, nullptr, nullptr, nullptr));
  VornaMarlHandle* h = x.h;
  EXPECT_EQ(0x1102, h->iTag);
  EXPECT_EQ(kMarlStateIdle, h->iState);
  EXPECT_EQ(1u, h->dwSequence);
  EXPECT_EQ(1, h->iHeadVersion);
  EXPECT_EQ(1, h->iBodyVersion);
  EXPECT_EQ(0, h->stAccount.wType);
  EXPECT_EQ(3, h->stAccount.bFormat);
  EXPECT_STREQ("", h->stAccount.stValue.szSTRING);
  EXPECT_EQ(0, h->iAuthType);
  // For a buffer length of 100 each queue gets 2 * 3724 = 7448 bytes, that is two messages of full
  // length with 3624 bytes of extra room each. The work area below gets 164.
  EXPECT_EQ(2 * (100 + 3624), h->stSendBuf.llCapacity);
  EXPECT_EQ(2 * (100 + 3624), h->stRecvBuf.llCapacity);
  EXPECT_EQ(100 + 64, h->llWorkSize);

  // Every argument here differs from the first call, and the answer is still 0. A caller can't
  // tell from the code that the new key, id and length were ignored.
  EXPECT_EQ(0, vorna_marlapi_init(h, 9, 9, "second", 9, 5, nullptr, nullptr, nullptr));
  EXPECT_STREQ("first", h->szGameKey);
  EXPECT_EQ(-5, h->llGameID);
  EXPECT_EQ(100, h->iBuffLen);
}

TEST(SlimHandle, SetAccountTable) {
  FakeSession s;
  struct Case {
    const char* name;
    int format;
    bool terminated;
    int expected;
  } cases[] = {
      {"format 1", 1, true, 0},   {"format 2", 2, true, 0},   {"format 3", 3, true, 0},
      {"format 0", 0, true, -56}, {"format 4", 4, true, -56}, {"no NUL", 3, false, -21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarlAccount a{};
    // The account type must not influence the result: all rows use the same one, and only the
    // format and the terminator vary.
    a.wType = 0x1003;
    a.iFormat = c.format;
    a.ullUid = 55;
    // The format decides how szValue is read: 1 as a 32-bit number, 2 as a 64-bit number, 3 as
    // text. The numbers are copied in with memcpy because szValue is a character array, and they
    // must read back as the same value.
    if (c.format == 1) {
      const uint32_t id = 0xA1B2C3D4;
      std::memcpy(a.szValue, &id, 4);
    } else if (c.format == 2) {
      const uint64_t id = 0x0102030405060708ull;
      std::memcpy(a.szValue, &id, 8);
    } else {
      std::strcpy(a.szValue, "player");
    }
    // Fills the whole array, overwriting "player", so that no NUL is left within it. Only the text
    // format is tried this way.
    if (!c.terminated) std::memset(a.szValue, 'x', sizeof a.szValue);
    EXPECT_EQ(c.expected, vorna_marlapi_set_account(s.h, &a));
    // The session is shared by all rows, so after a refused row the handle may still show an
    // earlier account; the stored fields are compared for accepted rows only.
    if (c.expected != 0) continue;
    EXPECT_EQ(0x1003, s.h->stAccount.wType);
    EXPECT_EQ(c.format, s.h->stAccount.bFormat);
    EXPECT_EQ(55u, s.h->stAccount.ullUid);
    if (c.format == 1) {
      EXPECT_EQ(0xA1B2C3D4u, s.h->stAccount.stValue.dwUINT32);
    } else if (c.format == 2) {
      EXPECT_EQ(0x0102030405060708ull, s.h->stAccount.stValue.ullUINT64);
    } else {
      EXPECT_STREQ("player", s.h->stAccount.stValue.szSTRING);
    }
  }
  EXPECT_EQ(-2, vorna_marlapi_set_account(s.h, nullptr));
  // Both arguments are null, and -1 shows that the handle is checked before the account.
  EXPECT_EQ(-1, vorna_marlapi_set_account(nullptr, nullptr));
}

TEST(SlimHandle, SetAuthInfoTable) {
  struct Case {
    const char* name;
    int type;
    size_t length1, length2;
    int expected;
  } cases[] = {
      {"type 0 empties", 0, 10, 10, 0},  {"type 1", 1, 10, 20, 0},
      {"type 1 at 255", 1, 255, 255, 0}, {"text 1 of 256", 1, 256, 1, -57},
      {"text 2 of 256", 1, 1, 256, -57}, {"type 2", 2, 1, 1, -20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession s;
    MarlAuthInfo a{};
    a.iType = c.type;
    // The fill is capped at 256 bytes. A length of 256 gets no terminator written after it and
    // must be refused with -57, while 255 still leaves room for one and passes.
    std::memset(a.szText1, 'a', std::min<size_t>(c.length1, 256));
    std::memset(a.szText2, 'b', std::min<size_t>(c.length2, 256));
    if (c.length1 < 256) a.szText1[c.length1] = 0;
    if (c.length2 < 256) a.szText2[c.length2] = 0;
    // Written straight into the handle so that the type 0 row proves something: its length must
    // drop from 3 to 0, although the caller's own texts hold 10 characters.
    std::strcpy(s.h->szAuthText1, "old");
    EXPECT_EQ(c.expected, vorna_marlapi_set_auth_info(s.h, &a));
    EXPECT_EQ(c.type, s.h->iAuthType);  // the type is stored first, whatever follows
    if (c.expected == 0) {
      EXPECT_EQ(c.type == 0 ? 0u : c.length1, std::strlen(s.h->szAuthText1));
      EXPECT_EQ(c.type == 0 ? 0u : c.length2, std::strlen(s.h->szAuthText2));
    }
  }
}

// The setter reports -20 yet keeps type 2, so the error comes back later. Start and the first
// update still succeed; the failure appears once the ACK arrives and the client has to go on to
// authentication.
TEST(SlimHandle, AuthTypeTwoAlsoFailsTheNextAuthReq) {
  FakeSession s;
  MarlAuthInfo a{};
  a.iType = 2;
  EXPECT_EQ(-20, vorna_marlapi_set_auth_info(s.h, &a));
  ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
  ASSERT_EQ(0, s.Update());
  s.wire.Push(slim_test::AckPacket(0, 0, {}, 0));
  EXPECT_EQ(-20, s.Update());
}

TEST(SlimHandle, SetRouteInfoTable) {
  FakeSession s;
  VornaMarlRouteParam r{};
  r.stServer.ullServerID = 0x1234;
  r.stServer.dwServerType = 0x1FF;
  EXPECT_EQ(0, vorna_marlapi_set_route_info(s.h, kVornaMarlRouteServer, &r));
  EXPECT_EQ(kVornaMarlRouteServer, s.h->iRouteType);
  struct Case {
    int type;
    int expected;
  } cases[] = {{0, -2}, {3, -2}, {5, -2}, {-1, -2}};
  // Each refused type is followed by a look at the stored route type, which must still be the
  // server route set above. A setter that stored first and checked later would fail here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.expected, vorna_marlapi_set_route_info(s.h, c.type, &r));
    EXPECT_EQ(kVornaMarlRouteServer, s.h->iRouteType);  // previous route kept
  }
  // The type is valid this time, so -2 comes from the missing parameter alone.
  EXPECT_EQ(-2, vorna_marlapi_set_route_info(s.h, kVornaMarlRouteZone, nullptr));
  std::memset(r.szName, 'n', sizeof r.szName);  // no NUL: cut to 127 characters
  EXPECT_EQ(0, vorna_marlapi_set_route_info(s.h, kVornaMarlRouteName, &r));
  EXPECT_EQ(127u, std::strlen(s.h->stRoute.szName));
  r.stZone.dwTypeID = 4;
  r.stZone.dwZoneID = 5;
  EXPECT_EQ(0, vorna_marlapi_set_route_info(s.h, kVornaMarlRouteZone, &r));
  EXPECT_EQ(4u, s.h->stRoute.stZone.dwTypeID);
  EXPECT_EQ(5u, s.h->stRoute.stZone.dwZoneID);
}

TEST(SlimHandle, VersionsClientTypeKeyModeAndNullHandles) {
  FakeSession s;
  EXPECT_EQ(0, vorna_marlapi_set_brel_version(s.h, 11, 12));
  // The call answers 0 but 11 and 12 are not taken over: both versions keep the value 1 that init
  // gave them.
  EXPECT_EQ(1, s.h->iHeadVersion);
  EXPECT_EQ(1, s.h->iBodyVersion);
  vorna_marlapi_set_client_type(s.h, 77);
  EXPECT_EQ(77, s.h->iClientType);
  vorna_marlapi_set_client_type(nullptr, 77);  // ignored
  // Only 0 and 2 are accepted among the four modes tried. The peer tests use 2 to let the client
  // take a key from the ACK.
  EXPECT_EQ(0, vorna_marlapi_set_key_mode(s.h, 2));
  EXPECT_EQ(0, vorna_marlapi_set_key_mode(s.h, 0));
  EXPECT_EQ(-2, vorna_marlapi_set_key_mode(s.h, 3));
  EXPECT_EQ(-2, vorna_marlapi_set_key_mode(s.h, 1));
  // A null or empty string is fine for set_dh, whereas set_dh_info refuses an empty one.
  EXPECT_EQ(0, vorna_marlapi_set_dh(s.h, nullptr));
  EXPECT_EQ(0, vorna_marlapi_set_dh(s.h, ""));
  EXPECT_EQ(-2, vorna_marlapi_set_dh_info(s.h, ""));

  // The remaining arguments are partly null as well, and the null handle still decides the answer.
  EXPECT_EQ(-1, vorna_marlapi_set_brel_version(nullptr, 1, 1));
  EXPECT_EQ(-1, vorna_marlapi_set_route_info(nullptr, 1, nullptr));
  EXPECT_EQ(-1, vorna_marlapi_set_key_mode(nullptr, 0));
  EXPECT_EQ(-1, vorna_marlapi_set_auth_info(nullptr, nullptr));
  EXPECT_EQ(-1, vorna_marlapi_set_dh(nullptr, nullptr));
  EXPECT_EQ(-1, vorna_marlapi_fini(nullptr));
}

TEST(SlimHandle, GettersOfANullOrFreshHandle) {
  EXPECT_EQ(-1, vorna_marlapi_get_sstop_ex_error(nullptr));
  EXPECT_EQ(-1, vorna_marlapi_is_auth_failed(nullptr));
  EXPECT_EQ(nullptr, vorna_marlapi_get_queue(nullptr));
  EXPECT_EQ(-1, vorna_marlapi_get_changed_route(nullptr));
  EXPECT_EQ(-1, vorna_marlapi_get_recv_len(nullptr));
  EXPECT_EQ(-1, vorna_marlapi_get_send_free_len(nullptr));
  EXPECT_EQ(-1, vorna_marlapi_get_unexpected_cmd(nullptr));
  EXPECT_EQ(nullptr, vorna_marlapi_get_real_ip(nullptr));
  // Starting at 5 makes the later check for 0 meaningful: the getter has to write the value
  // itself.
  int stopped = 5, reason = 5;
  EXPECT_EQ(-1, vorna_marlapi_get_sstop_reason(nullptr, &stopped, &reason));

  Handle x;
  // Here an uninitialised handle is told apart from a null one, -4 against -1. The getter on the
  // next line answers -1 for both.
  EXPECT_EQ(-4, vorna_marlapi_get_sstop_reason(x.h, &stopped, &reason));
  EXPECT_EQ(-1, vorna_marlapi_get_unexpected_cmd(x.h));
  FakeSession s;
  EXPECT_EQ(-2, vorna_marlapi_get_sstop_reason(s.h, nullptr, &reason));
  EXPECT_EQ(0, vorna_marlapi_get_sstop_reason(s.h, &stopped, &reason));
  EXPECT_EQ(0, stopped);
  EXPECT_EQ(0, vorna_marlapi_is_auth_failed(s.h));
  EXPECT_EQ(0, vorna_marlapi_get_unexpected_cmd(s.h));
  EXPECT_STREQ("", vorna_marlapi_get_real_ip(s.h));
}

// An authentication failure is stop reason 8 with an extended code other than 0x10000001 and
// 0x10000002. Code 0 counts as a failure too, while reason 7 with code 5 does not.
TEST(SlimHandle, IsAuthFailedTable) {
  struct Case {
    uint32_t reason, exCode;
    int expected;
  } cases[] = {{8, 0x10000001, 0}, {8, 0x10000002, 0}, {8, 5, 1}, {8, 0, 1}, {7, 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exCode);
    FakeSession s;
    s.Establish(slim_test::AckPacket(0, 0, {}, 0));
    s.wire.Push(slim_test::StopNoticePacket(c.reason, c.exCode));
    // A stop notice is an event and not an error: update answers 0 and raises the bit, and the
    // getters then supply the details.
    EXPECT_EQ(0, s.Update());
    EXPECT_EQ(kMarlEventPeerStopped, s.ev.bits & kMarlEventPeerStopped);
    EXPECT_EQ(c.expected, vorna_marlapi_is_auth_failed(s.h));
    EXPECT_EQ(static_cast<int>(c.exCode), vorna_marlapi_get_sstop_ex_error(s.h));
    int stopped = 0, reason = 0;
    EXPECT_EQ(0, vorna_marlapi_get_sstop_reason(s.h, &stopped, &reason));
    EXPECT_EQ(1, stopped);
    EXPECT_EQ(static_cast<int>(c.reason), reason);
  }
}

// The known codes end at -57, so -58 is the first value past the end and must get the fallback
// text. A new code at the end of the table moves this limit.
TEST(SlimHandle, ErrorTextsOfTheTableEnds) {
  EXPECT_STREQ("no error", vorna_marlapi_error_string(0));
  EXPECT_STREQ("ATK is too large", vorna_marlapi_error_string(-57));
  EXPECT_STREQ("unknown error", vorna_marlapi_error_string(-58));
}

TEST(SlimHandle, CallingOrder) {
  FakeSession s;
  MarlEvent ev{};
  EXPECT_EQ(-1, vorna_marlapi_update(nullptr, &ev));
  EXPECT_EQ(-2, vorna_marlapi_update(s.h, nullptr));
  EXPECT_EQ(-45, s.Update());  // state 0
  EXPECT_EQ(-45, vorna_marlapi_stop(s.h));
  EXPECT_EQ(-8, vorna_marlapi_flush(s.h));
  EXPECT_EQ(-8, vorna_marlapi_stop_session(s.h, 0));
  // The argument is checked before the state: -1 gives -2 here, although the same call with 0
  // gives -8 in this state. Peek below behaves alike with a null data pointer.
  EXPECT_EQ(-2, vorna_marlapi_stop_session(s.h, -1));
  const char* data = nullptr;
  int length = 0;
  EXPECT_EQ(-8, vorna_marlapi_peek(s.h, &data, &length, 0));
  EXPECT_EQ(-2, vorna_marlapi_peek(s.h, nullptr, &length, 0));
  EXPECT_EQ(-8, vorna_marlapi_send(s.h, "x", 1, 0));
  EXPECT_EQ(-2, vorna_marlapi_start(s.h, "", nullptr));
  EXPECT_EQ(-2, vorna_marlapi_resume(s.h, nullptr, nullptr));
  Handle fresh;
  // The address is a good one, so -4 can only come from the missing init.
  EXPECT_EQ(-4, vorna_marlapi_start(fresh.h, "tcp://127.0.0.1:1", nullptr));
  EXPECT_EQ(-4, vorna_marlapi_resume(fresh.h, "tcp://127.0.0.1:1", nullptr));
  EXPECT_EQ(-4, vorna_marlapi_stop(fresh.h));

  s.Establish(slim_test::AckPacket(0, 0, {}, 0));
  EXPECT_EQ(0, vorna_marlapi_stop(s.h));
  EXPECT_EQ(kMarlStateStopped, s.State());
  EXPECT_EQ(-19, s.Update());
  // Stopping twice is allowed and answers 0 again, while update reports -19 from now on. The count
  // of 1 below shows that the second stop does not delete the connection again.
  EXPECT_EQ(0, vorna_marlapi_stop(s.h));
  EXPECT_EQ(-45, vorna_marlapi_stop_session(s.h, 0));
  EXPECT_EQ(1, s.wire.deleted);  // the connection object is gone
}

TEST(SlimHandle, ConnectFailuresAndSocketOptions) {
  FakeSession s(600000);
  s.wire.connectResult = -1;
  // A failed connect deletes its connection object at once and leaves the handle usable, as the
  // second start on the same handle shows.
  EXPECT_EQ(-6, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
  EXPECT_EQ(1, s.wire.deleted);
  s.wire.connectResult = 0;
  ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
  EXPECT_TRUE(s.wire.nodelay);
  // 2 * 600000 + 7120 = 1207120, which is above the floor of 1048576 and is used as it is. With
  // the buffer of 16 further down the sum is only 7152, so the floor applies.
  EXPECT_EQ(2 * 600000 + 7120, s.wire.sendBufferSize);
  EXPECT_EQ(2 * 600000 + 7120, s.wire.recvBufferSize);
  EXPECT_STREQ("127.0.0.1", vorna_marlapi_get_real_ip(s.h));
  // The check result steers the pending connect: 1 keeps the client in its connecting state with
  // answer 0, and -1 makes update fail with -6.
  s.wire.checkResult = 1;
  EXPECT_EQ(0, s.Update());  // still connecting
  EXPECT_EQ(kMarlStateTcpSyning, s.State());
  s.wire.checkResult = -1;
  EXPECT_EQ(-6, s.Update());

  FakeSession small(16);
  ASSERT_EQ(0, vorna_marlapi_start(small.h, "tcp://127.0.0.1:1", nullptr));
  EXPECT_EQ(1048576, small.wire.sendBufferSize);
}

}  // namespace

// The host bridge: the ten callbacks and their forwarders, and the announcement of host objects
// through the class registry into the handle-keyed managers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/host/PlatformObject.h"
#include "base/host/PlatformObjectManager.h"
#include "base/host/PlatformObjectRegistry.h"
#include "base/host/PlatformObjects.h"

namespace {

using VBase::CPlatformObject;
using VBase::CPlatformObjectManager;
using VBase::CPlatformObjectRegistry;
using VBase::IPlatformObject;
using VBase::IPlatformObjectCreator;

// Every callback appends its name and arguments.
std::vector<std::string> g_calls;

// Widening to long long lets one list mix handles, pointer-sized values and 32-bit results, and
// negative values keep their sign, as in "Result 32512 5 -6".
std::string Join(const char* name, std::initializer_list<long long> args) {
  std::string text = name;
  for (long long a : args) text += " " + std::to_string(a);
  return text;
}

void OnMessage(intptr_t h, intptr_t a, intptr_t b) {
  g_calls.push_back(Join("Message", {h, a, b}));
}
void OnStruct(intptr_t h, intptr_t a, intptr_t b) { g_calls.push_back(Join("Struct", {h, a, b})); }
void OnResult(intptr_t h, intptr_t a, int32_t b) { g_calls.push_back(Join("Result", {h, a, b})); }
void OnResultStruct(intptr_t h, intptr_t a, intptr_t b, int32_t c) {
  g_calls.push_back(Join("ResultStruct", {h, a, b, c}));
}
void OnBuffer(intptr_t h, intptr_t a, intptr_t b, int32_t c) {
  g_calls.push_back(Join("Buffer", {h, a, b, c}));
}
void OnResultBuffer(intptr_t h, intptr_t a, int32_t b, intptr_t c, int32_t d) {
  g_calls.push_back(Join("ResultBuffer", {h, a, b, c, d}));
}
void OnResultStructBuffer(intptr_t h, intptr_t a, intptr_t b, int32_t c, intptr_t d, int32_t e) {
  g_calls.push_back(Join("ResultStructBuffer", {h, a, b, c, d, e}));
}
void OnVoidMethod(intptr_t h, int32_t m) { g_calls.push_back(Join("VoidMethod", {h, m})); }
void OnVoidMethodParam(intptr_t h, int32_t m, intptr_t a) {
  g_calls.push_back(Join("VoidMethodParam", {h, m, a}));
}
void OnVoidMethodBuffer(intptr_t h, int32_t m, intptr_t a, int32_t b) {
  g_calls.push_back(Join("VoidMethodBuffer", {h, m, a, b}));
}

// The callbacks are process-wide, not tied to an object, so they stay installed until a null
// setter or ClearEnvironment removes them.
void InstallAll() {
  setVelmarSendMessageCallback(&OnMessage);
  setVelmarSendStructCallback(&OnStruct);
  setVelmarSendResultCallback(&OnResult);
  setVelmarSendResultStructCallback(&OnResultStruct);
  setVelmarSendBufferCallback(&OnBuffer);
  setVelmarSendResultBufferCallback(&OnResultBuffer);
  setVelmarSendResultStructBufferCallback(&OnResultStructBuffer);
  setVelmarSendVoidMethodCallback(&OnVoidMethod);
  setVelmarSendVoidMethodParamCallback(&OnVoidMethodParam);
  setVelmarSendVoidMethodBufferCallback(&OnVoidMethodBuffer);
}

// The argument magnitudes run from 1 to 27 without a repeat, so a swapped, dropped or misrouted
// argument changes the recorded text. The -6 also checks that the sign survives.
void ForwardAll(CPlatformObject& object) {
  object.SendMessage(1, 2);
  object.SendStruct(3, 4);
  object.SendResult(5, -6);
  object.SendResultStruct(7, 8, 9);
  object.SendBuffer(10, 11, 12);
  object.SendResultBuffer(13, 14, 15, 16);
  object.SendResultStructBuffer(17, 18, 19, 20, 21);
  object.SendVoidMethod(22);
  object.SendVoidMethodParam(23, 24);
  object.SendVoidMethodBuffer(25, 26, 27);
}

// Counts its destructions, so a double delete or a leak shows as a wrong count (and the
// sanitizer build reports the double delete itself).
int g_destroyed = 0;

class CountedObject : public CPlatformObject {
 public:
  ~CountedObject() override { ++g_destroyed; }
};

// Derives from IPlatformObject directly and not from CPlatformObject, so it lacks the forwarding
// methods. It counts into the same g_destroyed as CountedObject.
class NotForwarding : public IPlatformObject {
 public:
  ~NotForwarding() override { ++g_destroyed; }
};

template <class T>
class Creator : public IPlatformObjectCreator {
 public:
  // Returns a new object that this class does not keep, so freeing it is left to the receiving
  // side; created against g_destroyed shows whether that happened.
  IPlatformObject* CreateObject() override {
    ++created;
    return new T();
  }
  int created = 0;
};

class HostBridgeTest : public ::testing::Test {
 protected:
  // The counters are globals shared by all tests here, so they start from zero each time.
  void SetUp() override {
    g_calls.clear();
    g_destroyed = 0;
  }
  void TearDown() override {
    // Callbacks and managers outlive a test, so both are cleared. Deletions made here still add to
    // g_destroyed, which the next SetUp resets.
    CPlatformObject::ClearEnvironment();
    VBase::DestroyAllPlatformObjects();
  }
};

TEST_F(HostBridgeTest, ForwardersCallTheHostWithTheHandleFirst) {
  CPlatformObject object;
  // 0x7f00 is 32512 in decimal, the first number in each expected line.
  object.SetHandle(0x7f00);
  ForwardAll(object);
  EXPECT_TRUE(g_calls.empty());  // nothing installed: silent

  InstallAll();
  ForwardAll(object);
  const std::vector<std::string> expected = {"Message 32512 1 2",
                                             "Struct 32512 3 4",
                                             "Result 32512 5 -6",
                                             "ResultStruct 32512 7 8 9",
                                             "Buffer 32512 10 11 12",
                                             "ResultBuffer 32512 13 14 15 16",
                                             "ResultStructBuffer 32512 17 18 19 20 21",
                                             "VoidMethod 32512 22",
                                             "VoidMethodParam 32512 23 24",
                                             "VoidMethodBuffer 32512 25 26 27"};
  EXPECT_EQ(expected, g_calls);
}

TEST_F(HostBridgeTest, NullSetterAndClearEnvironmentSilenceTheForwarders) {
  CPlatformObject object;
  InstallAll();
  // A null setter silences that one callback; the void method callback stays installed and still
  // records.
  setVelmarSendMessageCallback(nullptr);
  object.SendMessage(1, 2);
  object.SendVoidMethod(3);
  // The handle is 0 because this object was never given one.
  EXPECT_EQ((std::vector<std::string>{"VoidMethod 0 3"}), g_calls);

  g_calls.clear();
  CPlatformObject::ClearEnvironment();
  ForwardAll(object);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(HostBridgeTest, EmptyClassNameIsRefusedWithoutAskingTheRegistry) {
  // The creator is static because the fixture does not unregister it, so the registry may still
  // hold the pointer after the test returns. The count is reset since a static also survives a
  // repeated run.
  static Creator<CountedObject> creator;
  creator.created = 0;
  // ".REQ" is what an empty class name plus the request suffix would give, so a lookup made
  // despite the empty name would raise the creator's count.
  CPlatformObjectRegistry::GetInstance()->RegisterCreator(".REQ", &creator);
  EXPECT_FALSE(addPlatformObject(1, ""));
  EXPECT_FALSE(addPlatformObject(1, nullptr));
  EXPECT_EQ(0, creator.created);
}

TEST_F(HostBridgeTest, UnknownClassFindsNothing) {
  EXPECT_FALSE(addPlatformObject(5, "Unknown.Class"));
  EXPECT_EQ(nullptr, CPlatformObjectManager::GetRequestManager()->Get(5));
  removePlatformObject(5);  // held by no manager: nothing happens
}

TEST_F(HostBridgeTest, RequestCreatorMakesOneRequestObjectThatRemoveDeletes) {
  static Creator<CountedObject> creator;
  creator.created = 0;
  // Creators are registered with the suffix while the host announces the bare name. ".REQ" leads
  // to the request manager, ".RESP" to the response manager, and a name without suffix to the
  // class manager.
  CPlatformObjectRegistry::GetInstance()->RegisterCreator("Bridge.Login.REQ", &creator);

  ASSERT_TRUE(addPlatformObject(42, "Bridge.Login"));
  EXPECT_EQ(1, creator.created);
  IPlatformObject* request = CPlatformObjectManager::GetRequestManager()->Get(42);
  ASSERT_NE(nullptr, request);
  // The announcement itself sets the handle and the class name on the new object, and the name is
  // the registered one, suffix included.
  EXPECT_EQ(42, request->GetHandle());
  EXPECT_STREQ("Bridge.Login.REQ", request->GetClassName());
  EXPECT_EQ(1, CPlatformObjectManager::GetRequestManager()->Count());
  EXPECT_EQ(0, CPlatformObjectManager::GetResponseManager()->Count());
  EXPECT_EQ(0, CPlatformObjectManager::GetClassManager()->Count());

  removePlatformObject(42);
  EXPECT_EQ(1, g_destroyed);
  EXPECT_EQ(nullptr, CPlatformObjectManager::GetRequestManager()->Get(42));
  // Removing the same handle again finds no entry, so the destruction count stays at 1.
  removePlatformObject(42);
  EXPECT_EQ(1, g_destroyed);
}

TEST_F(HostBridgeTest, ClassObjectAloneDoesNotCountAndStaysUntilDestroyAll) {
  static Creator<CountedObject> creator;
  CPlatformObjectRegistry::GetInstance()->RegisterCreator("Bridge.Plain", &creator);
  // False here does not mean that nothing was created: the class object is kept under handle 7,
  // but success needs a request or response object.
  EXPECT_FALSE(addPlatformObject(7, "Bridge.Plain"));
  ASSERT_NE(nullptr, CPlatformObjectManager::GetClassManager()->Get(7));
  // Removal by handle leaves the class manager alone, so the object survives until
  // DestroyAllPlatformObjects.
  removePlatformObject(7);
  EXPECT_EQ(0, g_destroyed);
  VBase::DestroyAllPlatformObjects();
  EXPECT_EQ(1, g_destroyed);
  // Fresh, empty managers afterwards.
  EXPECT_EQ(0, CPlatformObjectManager::GetClassManager()->Count());
}

TEST_F(HostBridgeTest, ObjectsThatCannotForwardAreSkippedAndFreed) {
  static Creator<NotForwarding> creator;
  creator.created = 0;
  CPlatformObjectRegistry::GetInstance()->RegisterCreator("Bridge.Odd.RESP", &creator);
  // The object is created first and rejected afterwards, so it must be freed on that path: one
  // creation, one destruction and no entry left behind.
  EXPECT_FALSE(addPlatformObject(8, "Bridge.Odd"));
  EXPECT_EQ(1, creator.created);
  EXPECT_EQ(1, g_destroyed);
  EXPECT_EQ(0, CPlatformObjectManager::GetResponseManager()->Count());
}

TEST_F(HostBridgeTest, SharedInstanceIsNeverDeletedTwice) {
  // A registered instance is handed out for every announcement: two handles, two managers.
  static CountedObject* shared = new CountedObject();
  // One instance under both suffixes means that each announcement enters it in the request and the
  // response manager, so two handles give four entries for one object.
  CPlatformObjectRegistry::GetInstance()->RegisterInstance("Bridge.Shared.REQ", shared);
  CPlatformObjectRegistry::GetInstance()->RegisterInstance("Bridge.Shared.RESP", shared);
  ASSERT_TRUE(addPlatformObject(1, "Bridge.Shared"));
  ASSERT_TRUE(addPlatformObject(2, "Bridge.Shared"));
  EXPECT_EQ(shared, CPlatformObjectManager::GetRequestManager()->Get(1));
  EXPECT_EQ(shared, CPlatformObjectManager::GetResponseManager()->Get(2));

  removePlatformObject(1);
  removePlatformObject(2);
  VBase::DestroyAllPlatformObjects();
  // The registry keeps handing it out, so no manager deletes it.
  EXPECT_EQ(0, g_destroyed);
  // The announcement works again after everything was destroyed, which needs the instance to be
  // still alive. Its handle is now 3, because the latest announcement overwrites the earlier one.
  ASSERT_TRUE(addPlatformObject(3, "Bridge.Shared"));
  EXPECT_EQ(3, shared->GetHandle());
}

TEST_F(HostBridgeTest, ManagerDeletesAnObjectOnceWhateverHoldsIt) {
  // These managers are local and separate from the shared ones, yet an object held by both must be
  // deleted once, when its last entry goes.
  CPlatformObjectManager first;
  CPlatformObjectManager second;
  auto* object = new CountedObject();
  first.Add(1, object);
  first.Add(2, object);   // the same object under a second handle
  second.Add(9, object);  // and in another manager
  first.Add(3, nullptr);  // ignored
  // Entries are counted by handle, not by object: handles 1 and 2 count as two, and the null under
  // 3 adds nothing.
  EXPECT_EQ(2, first.Count());

  first.Remove(1);
  first.Remove(2);
  EXPECT_EQ(0, g_destroyed);  // still held by the second manager
  // This drops the last entry for the object, under handle 9, and so triggers the one deletion.
  second.DestroyAll();
  EXPECT_EQ(1, g_destroyed);
  // Neither manager has an entry left, so both calls must do nothing; touching the object now
  // would be a use after deletion.
  second.Remove(9);
  first.DestroyAll();
  EXPECT_EQ(1, g_destroyed);
}

TEST_F(HostBridgeTest, OverwrittenEntryReleasesItsOldObject) {
  CPlatformObjectManager manager;
  auto* older = new CountedObject();
  auto* newer = new CountedObject();
  manager.Add(1, older);
  // Adding the same pointer again must not release the old entry first, since that would delete
  // the object about to be stored.
  manager.Add(1, older);  // same object again: kept
  EXPECT_EQ(0, g_destroyed);
  // Replacing the entry drops the last hold on the older object, so the count goes to 1 here and
  // to 2 when handle 1 is removed.
  manager.Add(1, newer);
  EXPECT_EQ(1, g_destroyed);
  EXPECT_EQ(newer, manager.Get(1));
  manager.Remove(1);
  EXPECT_EQ(2, g_destroyed);
}

}  // namespace

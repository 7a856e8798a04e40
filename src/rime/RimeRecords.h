/*
 * Gives the connector and its callers one family of records that are told apart by number, copied
 * through a base pointer and exchanged as bytes. A constructor sets the type number, the caller
 * fills the public fields, and the receiving side rebuilds the record with ReadFrom. The type and
 * a result sit in the common base; requests add a second number that selects the operation. Fields
 * travel in the order of the class chain, base first, so adding one to a base class changes the
 * bytes of everything below it. The separate result record and the settings stand outside this
 * family.
 */
#pragma once

// The gateway connector's public records: the settings, the messages and routes, the realm
// requests and answers, a queue record and a result record. All but TREFA2InitializeInfo are
// serialisable records (big-endian integers, strings as an int32 count and the bytes,
// dictionaries as an int32 count and key, value strings in insertion order).

#include <cstdint>

#include "base/container/VDictionary.h"
#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "connector/records/ConnectorResult.h"
#include "platform/VornaExport.h"

namespace Vorna {
namespace RimeClient {

// The numbers are the leading int32 of each record derived from RimeInfoBase, so renumbering one
// breaks exchange with a side that still uses the old value. The fixed int underlying type makes
// it valid to hold a number that is not listed, so code that switches on the type needs a default
// case.
enum RimeInfoType : int {
  kRimeInfoType_None = 0,
  kRimeInfoType_Route_Id = 20,
  kRimeInfoType_Route_Name = 21,
  kRimeInfoType_RecvMsg = 22,
  kRimeInfoType_SendMsg = 23,
  kRimeInfoType_Queue = 30,
  kRimeInfoType_Auth = 50,
  // The type a RimeDirResponseInfo starts with; the same class serves the next two after a call of
  // its SetType.
  kRimeInfoType_DIR_All = 51,
  kRimeInfoType_DIR_Tree = 52,
  kRimeInfoType_DIR_Leaf = 53,
  // Shared by all requests; RimeRequestType tells which one it is.
  kRimeInfoType_Request = 70,
};

// Written after the base part of a request. The values 1 to 5 agree with the request kinds of
// ParseRealmAnswer: 3 means the directory of one platform in both places, and 5 means
// authentication together with the whole directory.
enum RimeRequestType : int {
  kRimeRequestType_None = 0,
  kRimeRequestType_AUTH = 1,
  kRimeRequestType_DIR_All = 2,
  kRimeRequestType_DIR_Tree = 3,
  kRimeRequestType_DIR_Leaf = 4,
  kRimeRequestType_AUTH_DIR_All = 5,
};

// Only 0 (success) has a fixed meaning.
typedef int EErrorCode;

// Wire: type int32 | result (code int32, reason string, ext int32, ext2 int32, ext3 int64).
struct VORNA_API RimeInfoBase : public VBase::_tagVelmarBufferBase {
  // Part of each derived record, requests and routes included, so its bytes are on the wire even
  // where nobody fills it in.
  Conn::ConnectorResult result;
  // Chosen by the constructor but open to change, by assignment, by setters of some derived
  // records and by ReadFrom. It is therefore no proof of the object's class for a downcast.
  RimeInfoType type;

  RimeInfoBase();
  explicit RimeInfoBase(RimeInfoType kind);
  // Here and in the records below, the declared copy operations and destructor keep the compiler
  // from adding move operations, so std::move on a record still copies its strings.
  RimeInfoBase(const RimeInfoBase& other);
  RimeInfoBase& operator=(const RimeInfoBase& other);
  ~RimeInfoBase() override;

  RimeInfoType GetType() const { return type; }
  VBase::VObject* Clone() const override;

 protected:
  // Protected here but public in the derived records. Outside code can call them on a
  // RimeAuthResponseInfo, for example, but not through a RimeInfoBase pointer or reference.
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Wire: the base | requestType int32.
struct VORNA_API RimeRequestInfo : public RimeInfoBase {
  RimeRequestType requestType;

  RimeRequestInfo();
  explicit RimeRequestInfo(RimeRequestType kind);
  RimeRequestInfo(const RimeRequestInfo& other);
  RimeRequestInfo& operator=(const RimeRequestInfo& other);
  ~RimeRequestInfo() override;

  RimeRequestType GetRequestType() const { return requestType; }
  // Changes the number only. A plain RimeRequestInfo set to kRimeRequestType_DIR_Leaf still writes
  // no platformId and no leafId, so a receiver that goes by the number would look for fields that
  // are not there.
  void SetRequestType(RimeRequestType kind) { requestType = kind; }

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
  // "RimeRequestInfo clz:<requestType>"
  virtual VBase::VString ToString() const;
};

// Has the same bytes as a RimeRequestInfo whose requestType is 1; the class only fixes that number
// and its own label in ToString.
struct VORNA_API RimeRequestAuthInfo : public RimeRequestInfo {
  RimeRequestAuthInfo();
  RimeRequestAuthInfo(const RimeRequestAuthInfo& other);
  RimeRequestAuthInfo& operator=(const RimeRequestAuthInfo& other);
  ~RimeRequestAuthInfo() override;
  VBase::VObject* Clone() const override;
  VBase::VString ToString() const override;
};

// Stands for request type 5, one request whose answer fills both an authentication record and a
// whole-directory record.
struct VORNA_API RimeRequestAuthDirInfo : public RimeRequestInfo {
  RimeRequestAuthDirInfo();
  RimeRequestAuthDirInfo(const RimeRequestAuthDirInfo& other);
  RimeRequestAuthDirInfo& operator=(const RimeRequestAuthDirInfo& other);
  ~RimeRequestAuthDirInfo() override;
  VBase::VObject* Clone() const override;
  VBase::VString ToString() const override;
};

// Stands for request type 2 and has no platform or leaf to narrow the list; the two requests below
// add those.
struct VORNA_API RimeRequestDirInfo : public RimeRequestInfo {
  RimeRequestDirInfo();
  RimeRequestDirInfo(const RimeRequestDirInfo& other);
  RimeRequestDirInfo& operator=(const RimeRequestDirInfo& other);
  ~RimeRequestDirInfo() override;
  VBase::VObject* Clone() const override;
  VBase::VString ToString() const override;
};

// Wire: the request | platformId int32.
struct VORNA_API RimeRequestDirTreeInfo : public RimeRequestInfo {
  int platformId;

  RimeRequestDirTreeInfo();
  // Explicit, so that a bare int is not silently accepted where a request is expected.
  explicit RimeRequestDirTreeInfo(int platform);
  RimeRequestDirTreeInfo(const RimeRequestDirTreeInfo& other);
  RimeRequestDirTreeInfo& operator=(const RimeRequestDirTreeInfo& other);
  ~RimeRequestDirTreeInfo() override;
  void SetPlatFormId(int platform) { platformId = platform; }
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
  VBase::VString ToString() const override;
};

// Wire: the request | platformId int32 | leafId int32.
struct VORNA_API RimeRequestDirLeafInfo : public RimeRequestInfo {
  // Declared anew, since this class derives from RimeRequestInfo and not from
  // RimeRequestDirTreeInfo. A leaf request cannot be cast to a tree request, though both write
  // this field at the same place.
  int platformId;
  int leafId;

  RimeRequestDirLeafInfo();
  // Both arguments are plain ints in the order platform, leaf; the compiler does not notice when
  // they are swapped.
  RimeRequestDirLeafInfo(int platform, int leaf);
  RimeRequestDirLeafInfo(const RimeRequestDirLeafInfo& other);
  RimeRequestDirLeafInfo& operator=(const RimeRequestDirLeafInfo& other);
  ~RimeRequestDirLeafInfo() override;
  void SetPlatFormId(int platform) { platformId = platform; }
  void SetLeafId(int leaf) { leafId = leaf; }
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
  VBase::VString ToString() const override;
};

// Wire: the base | loginTicket string | loginKey string.
struct VORNA_API RimeAuthResponseInfo : public RimeInfoBase {
  // Ticket and key form the same pair as in rimeclt_realm_auth_response. Both are empty in a new
  // record.
  VBase::VString loginTicket;
  VBase::VString loginKey;

  RimeAuthResponseInfo();
  RimeAuthResponseInfo(const RimeAuthResponseInfo& other);
  RimeAuthResponseInfo& operator=(const RimeAuthResponseInfo& other);
  ~RimeAuthResponseInfo() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Wire: the base | dirServer string | platformId int32 | leafId int32.
struct VORNA_API RimeDirResponseInfo : public RimeInfoBase {
  VBase::VString dirServer;
  int platformId;
  int leafId;

  RimeDirResponseInfo();
  RimeDirResponseInfo(const RimeDirResponseInfo& other);
  RimeDirResponseInfo& operator=(const RimeDirResponseInfo& other);
  ~RimeDirResponseInfo() override;
  // Needed for an answer by platform or by leaf, because the constructor sets
  // kRimeInfoType_DIR_All. It changes the number on the wire but not the layout behind it.
  void SetType(RimeInfoType kind) { type = kind; }
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Wire: the base | value1 uint32 | value2 uint32 | value3 uint32.
struct VORNA_API RimeQueueInfo : public RimeInfoBase {
  unsigned int value1;
  unsigned int value2;
  unsigned int value3;

  RimeQueueInfo();
  RimeQueueInfo(const RimeQueueInfo& other);
  RimeQueueInfo& operator=(const RimeQueueInfo& other);
  ~RimeQueueInfo() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Wire: the base | data string | msgType int32 | routeName string | routeId int64 | metadata.
struct VORNA_API RimeRecvMessage : public RimeInfoBase {
  VBase::VString data;
  // Starts at 2 in a new record, here and in RimeSendMessage.
  int msgType;
  VBase::VString routeName;
  // Starts at 0, while the routeId of a RimeRouteInfo starts at -1, so a test for an unset id
  // differs between the two.
  int64_t routeId;
  VBase::VDictionary metadata;

  RimeRecvMessage();
  RimeRecvMessage(const RimeRecvMessage& other);
  RimeRecvMessage& operator=(const RimeRecvMessage& other);
  ~RimeRecvMessage() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Wire: the base | data string | msgType int32 | metadata.
struct VORNA_API RimeSendMessage : public RimeInfoBase {
  VBase::VString data;
  int msgType;
  // Follows msgType directly, as a message to be sent has no route fields of its own.
  VBase::VDictionary metadata;

  RimeSendMessage();
  RimeSendMessage(const RimeSendMessage& other);
  RimeSendMessage& operator=(const RimeSendMessage& other);
  ~RimeSendMessage() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Wire: the base | routeId int64 | name string.
struct VORNA_API RimeRouteInfo : public RimeInfoBase {
  // Starts at -1 with either of the first two constructors.
  int64_t routeId;
  VBase::VString name;

  RimeRouteInfo();
  explicit RimeRouteInfo(RimeInfoType kind);
  RimeRouteInfo(const RimeRouteInfo& other);
  RimeRouteInfo& operator=(const RimeRouteInfo& other);
  ~RimeRouteInfo() override;
  // Switches the type only; id and name both stay and both are still written, whichever type is
  // chosen.
  void SetMessageType(RimeInfoType kind) { type = kind; }
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Wire: the base | serviceName string.
struct VORNA_API ServiceNameRouteInfo : public RimeInfoBase {
  // The only field of its own. The class is a sibling of RimeRouteInfo, not derived from it, and
  // has no routeId.
  VBase::VString serviceName;

  ServiceNameRouteInfo();
  ServiceNameRouteInfo(const ServiceNameRouteInfo& other);
  ServiceNameRouteInfo& operator=(const ServiceNameRouteInfo& other);
  ~ServiceNameRouteInfo() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Wire: errorCode int32 | reason string | extCode int64.
struct VORNA_API RimeResult : public VBase::_tagVelmarBufferBase {
  EErrorCode errorCode;
  // Holds 64 bits although the constructor and Reset take an int; a wider value gets in only by
  // assigning the field, copying a record or reading one.
  int64_t extCode;
  VBase::VString reason;

  RimeResult();
  explicit RimeResult(EErrorCode code);
  RimeResult(EErrorCode code, const char* text);
  RimeResult(EErrorCode code, int ext, const char* text);
  RimeResult(const RimeResult& other);
  RimeResult& operator=(const RimeResult& other);
  ~RimeResult() override;

  void Reset(EErrorCode code, const char* text);
  void Reset(EErrorCode code, int ext, const char* text);
  bool IsSuccess() const { return errorCode == 0; }
  // Compares the error code alone. Two results with different reasons or extra codes both equal 7
  // if their errorCode is 7.
  bool operator==(EErrorCode code) const { return errorCode == code; }
  bool operator!=(EErrorCode code) const { return errorCode != code; }

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// The connector's settings; never serialised.
class VORNA_API TREFA2InitializeInfo {
 public:
  uint64_t gameId;
  uint64_t uid;
  VBase::VString openId;
  VBase::VString token;
  int64_t tokenExpire;
  VBase::VString loginKey;
  VBase::VString loginTicket;
  VBase::VString realmUrl;
  int channel;
  int authType;
  int platform;
  // Follows libcurl's option of this kind: 1 has the server's certificate checked against the
  // known authorities, 0 skips that. It starts at 1, as in rimeclt_curl_config.
  int sslVerifyPeer;
  // In libcurl's terms 2 demands that the certificate names the host being contacted and 0 turns
  // the check off. It starts at 2 and is separate from sslVerifyPeer, so switching off one leaves
  // the other in force.
  int sslVerifyHost;
  int curlVerbose;
  int reserved;
  VBase::VString serviceName;
  int bufferSize;
  int encryptMethod;
  int compressType;

  TREFA2InitializeInfo();
  TREFA2InitializeInfo(const TREFA2InitializeInfo& other);
  TREFA2InitializeInfo& operator=(const TREFA2InitializeInfo& other);
  ~TREFA2InitializeInfo();
  // Gives a full copy owned by the caller, whose later changes do not reach the original settings.
  TREFA2InitializeInfo* Clone() const;
};

}  // namespace RimeClient
}  // namespace Vorna

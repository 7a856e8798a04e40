/*
 * Turns the connector's records into bytes and back, makes heap copies of them and prints requests
 * as text. A derived record's WriteTo first calls the one of its base and then appends its own
 * fields; ReadFrom takes them back in the same order. The stream carries bare values without field
 * names, so the two methods of a record must be changed together. A leaf request, for example,
 * goes out as type, result, requestType, platformId, leafId. Reading replaces the type numbers
 * that the constructor set, and ToString and Clone work on whatever the fields hold at that
 * moment.
 */
#include "rime/RimeRecords.h"

#include <cinttypes>
#include <cstdio>

namespace Vorna {
namespace RimeClient {

namespace {

// A kind read from the wire is 0 once the input is exhausted.
int ReadKind(VBase::CVelmarBufferReader& reader) {
  // Starts from 0, so a Read that stores nothing yields kRimeInfoType_None or
  // kRimeRequestType_None and not an indeterminate int.
  int value = 0;
  reader.Read(value);
  return value;
}

// Goes through a long long because int64_t is plain long on some 64-bit platforms, and a long
// cannot bind to a long long reference. The local starts from the field's present value, so if
// Read stores nothing the field keeps what it had; there is no fallback to 0 as in ReadKind.
void ReadInt64(VBase::CVelmarBufferReader& reader, int64_t& field) {
  long long value = static_cast<long long>(field);
  reader.Read(value);
  field = static_cast<int64_t>(value);
}

// Builds the text of requests that have no fields of their own to show. The longest label passed
// in, RimeRequestAuthDirInfo, has 22 characters; with " clz:", up to 11 characters for a negative
// int and the ending zero that makes 39 of the 64 bytes. A label too long for the buffer would be
// cut by snprintf, not written past the end.
VBase::VString RequestText(const char* label, int type) {
  char text[64];
  std::snprintf(text, sizeof(text), "%s clz:%d", label, type);
  return VBase::VString(text);
}

}  // namespace

// ---- RimeInfoBase --------------------------------------------------------------------------

RimeInfoBase::RimeInfoBase() : type(kRimeInfoType_None) {}
RimeInfoBase::RimeInfoBase(RimeInfoType kind) : type(kind) {}
// Copies the result and the type as they stand, so a copy keeps a type that was changed after
// construction.
RimeInfoBase::RimeInfoBase(const RimeInfoBase& other) = default;
RimeInfoBase& RimeInfoBase::operator=(const RimeInfoBase& other) = default;
RimeInfoBase::~RimeInfoBase() = default;

// Returns a new object that the caller owns. Each derived record overrides this with its own
// class; a record without an override would be sliced down to the base here and its copy would
// lose the added fields.
VBase::VObject* RimeInfoBase::Clone() const { return new RimeInfoBase(*this); }

// Writes the type ahead of the result, the reverse of their order in the struct. These bytes open
// every record derived from RimeInfoBase, so a change here moves the fields of them all.
void RimeInfoBase::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(static_cast<int>(type));
  result.WriteTo(writer);
}

void RimeInfoBase::ReadFrom(VBase::CVelmarBufferReader& reader) {
  // The number read replaces the one from the constructor, so afterwards the type tells what the
  // sender wrote, not which C++ class holds the data.
  type = static_cast<RimeInfoType>(ReadKind(reader));
  result.ReadFrom(reader);
}

// ---- requests ------------------------------------------------------------------------------

RimeRequestInfo::RimeRequestInfo()
    : RimeInfoBase(kRimeInfoType_Request), requestType(kRimeRequestType_None) {}
// The base type is kRimeInfoType_Request whatever the kind. A directory tree request therefore
// starts with 70 and carries its 3 only after the result.
RimeRequestInfo::RimeRequestInfo(RimeRequestType kind)
    : RimeInfoBase(kRimeInfoType_Request), requestType(kind) {}
RimeRequestInfo::RimeRequestInfo(const RimeRequestInfo& other) = default;
RimeRequestInfo& RimeRequestInfo::operator=(const RimeRequestInfo& other) = default;
RimeRequestInfo::~RimeRequestInfo() = default;
VBase::VObject* RimeRequestInfo::Clone() const { return new RimeRequestInfo(*this); }

void RimeRequestInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RimeInfoBase::WriteTo(writer);
  writer.Write(static_cast<int>(requestType));
}

void RimeRequestInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RimeInfoBase::ReadFrom(reader);
  // Stands behind the base part and goes through ReadKind as well, so the local 0 and not an old
  // requestType is the fallback.
  requestType = static_cast<RimeRequestType>(ReadKind(reader));
}

// Prints the number held in requestType. The class name is a fixed label, so the two can differ
// after SetRequestType.
VBase::VString RimeRequestInfo::ToString() const {
  return RequestText("RimeRequestInfo", requestType);
}

// Defines the members of a request class that adds no fields: WriteTo and ReadFrom are inherited
// from RimeRequestInfo, which already covers everything such a class holds. The # operator makes
// the class name the label, so a RimeRequestAuthInfo prints "RimeRequestAuthInfo clz:1". A class
// that gains a field must leave this macro and get its own WriteTo and ReadFrom, or the field
// would stay off the wire.
#define RIME_PLAIN_REQUEST(Class, kind)                             \
  Class::Class() : RimeRequestInfo(kind) {}                         \
  Class::Class(const Class& other) = default;                       \
  Class& Class::operator=(const Class& other) = default;            \
  Class::~Class() = default;                                        \
  VBase::VObject* Class::Clone() const { return new Class(*this); } \
  VBase::VString Class::ToString() const { return RequestText(#Class, requestType); }

RIME_PLAIN_REQUEST(RimeRequestAuthInfo, kRimeRequestType_AUTH)
RIME_PLAIN_REQUEST(RimeRequestAuthDirInfo, kRimeRequestType_AUTH_DIR_All)
RIME_PLAIN_REQUEST(RimeRequestDirInfo, kRimeRequestType_DIR_All)
#undef RIME_PLAIN_REQUEST

RimeRequestDirTreeInfo::RimeRequestDirTreeInfo()
    : RimeRequestInfo(kRimeRequestType_DIR_Tree), platformId(0) {}
RimeRequestDirTreeInfo::RimeRequestDirTreeInfo(int platform)
    : RimeRequestInfo(kRimeRequestType_DIR_Tree), platformId(platform) {}
RimeRequestDirTreeInfo::RimeRequestDirTreeInfo(const RimeRequestDirTreeInfo& other) = default;
RimeRequestDirTreeInfo& RimeRequestDirTreeInfo::operator=(const RimeRequestDirTreeInfo& other) =
    default;
RimeRequestDirTreeInfo::~RimeRequestDirTreeInfo() = default;
VBase::VObject* RimeRequestDirTreeInfo::Clone() const { return new RimeRequestDirTreeInfo(*this); }

// Appends platformId at the very end, so the leading bytes are exactly those of a RimeRequestInfo
// and can be read as one to find out the request type first.
void RimeRequestDirTreeInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RimeRequestInfo::WriteTo(writer);
  writer.Write(platformId);
}

void RimeRequestDirTreeInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RimeRequestInfo::ReadFrom(reader);
  reader.Read(platformId);
}

VBase::VString RimeRequestDirTreeInfo::ToString() const {
  // With both ints at their longest, 11 characters each, the text takes 60 characters and the
  // ending zero.
  char text[96];
  std::snprintf(text, sizeof(text), "RimeRequestDirTreeInfo clz:%d, platform:%d",
                static_cast<int>(requestType), platformId);
  return VBase::VString(text);
}

RimeRequestDirLeafInfo::RimeRequestDirLeafInfo()
    : RimeRequestInfo(kRimeRequestType_DIR_Leaf), platformId(0), leafId(0) {}
RimeRequestDirLeafInfo::RimeRequestDirLeafInfo(int platform, int leaf)
    : RimeRequestInfo(kRimeRequestType_DIR_Leaf), platformId(platform), leafId(leaf) {}
RimeRequestDirLeafInfo::RimeRequestDirLeafInfo(const RimeRequestDirLeafInfo& other) = default;
RimeRequestDirLeafInfo& RimeRequestDirLeafInfo::operator=(const RimeRequestDirLeafInfo& other) =
    default;
RimeRequestDirLeafInfo::~RimeRequestDirLeafInfo() = default;
VBase::VObject* RimeRequestDirLeafInfo::Clone() const { return new RimeRequestDirLeafInfo(*this); }

// Platform comes before leaf. Both are untagged ints, so a changed order on one side only would
// swap them without any read failing.
void RimeRequestDirLeafInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RimeRequestInfo::WriteTo(writer);
  writer.Write(platformId);
  writer.Write(leafId);
}

void RimeRequestDirLeafInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RimeRequestInfo::ReadFrom(reader);
  reader.Read(platformId);
  reader.Read(leafId);
}

VBase::VString RimeRequestDirLeafInfo::ToString() const {
  // Three ints of 11 characters each bring the text to 78 characters and the ending zero. Platform
  // 3 and leaf 7 give "RimeRequestDirLeafInfo clz:4, platform:3, leaf:7".
  char text[112];
  std::snprintf(text, sizeof(text), "RimeRequestDirLeafInfo clz:%d, platform:%d, leaf:%d",
                static_cast<int>(requestType), platformId, leafId);
  return VBase::VString(text);
}

// ---- answers -------------------------------------------------------------------------------

RimeAuthResponseInfo::RimeAuthResponseInfo() : RimeInfoBase(kRimeInfoType_Auth) {}
RimeAuthResponseInfo::RimeAuthResponseInfo(const RimeAuthResponseInfo& other) = default;
RimeAuthResponseInfo& RimeAuthResponseInfo::operator=(const RimeAuthResponseInfo& other) = default;
RimeAuthResponseInfo::~RimeAuthResponseInfo() = default;
VBase::VObject* RimeAuthResponseInfo::Clone() const { return new RimeAuthResponseInfo(*this); }

// Both strings are written even when empty. An empty ticket still occupies its place with a count
// of 0, so the key cannot be taken for the ticket.
void RimeAuthResponseInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RimeInfoBase::WriteTo(writer);
  writer.Write(loginTicket);
  writer.Write(loginKey);
}

void RimeAuthResponseInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RimeInfoBase::ReadFrom(reader);
  reader.Read(loginTicket);
  reader.Read(loginKey);
}

RimeDirResponseInfo::RimeDirResponseInfo()
    : RimeInfoBase(kRimeInfoType_DIR_All), platformId(0), leafId(0) {}
RimeDirResponseInfo::RimeDirResponseInfo(const RimeDirResponseInfo& other) = default;
RimeDirResponseInfo& RimeDirResponseInfo::operator=(const RimeDirResponseInfo& other) = default;
RimeDirResponseInfo::~RimeDirResponseInfo() = default;
VBase::VObject* RimeDirResponseInfo::Clone() const { return new RimeDirResponseInfo(*this); }

// The layout is the same for each directory type: both ids are written even when the answer covers
// the whole directory, and are then 0 unless someone set them.
void RimeDirResponseInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RimeInfoBase::WriteTo(writer);
  writer.Write(dirServer);
  writer.Write(platformId);
  writer.Write(leafId);
}

void RimeDirResponseInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RimeInfoBase::ReadFrom(reader);
  reader.Read(dirServer);
  reader.Read(platformId);
  reader.Read(leafId);
}

RimeQueueInfo::RimeQueueInfo()
    : RimeInfoBase(kRimeInfoType_Queue), value1(0), value2(0), value3(0) {}
RimeQueueInfo::RimeQueueInfo(const RimeQueueInfo& other) = default;
RimeQueueInfo& RimeQueueInfo::operator=(const RimeQueueInfo& other) = default;
RimeQueueInfo::~RimeQueueInfo() = default;
VBase::VObject* RimeQueueInfo::Clone() const { return new RimeQueueInfo(*this); }

// The values go out as unsigned int without a cast, and ReadFrom passes fields of the same type,
// so numbers above 2147483647 do not turn negative on the way.
void RimeQueueInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RimeInfoBase::WriteTo(writer);
  writer.Write(value1);
  writer.Write(value2);
  writer.Write(value3);
}

void RimeQueueInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RimeInfoBase::ReadFrom(reader);
  reader.Read(value1);
  reader.Read(value2);
  reader.Read(value3);
}

// ---- messages and routes -------------------------------------------------------------------

RimeRecvMessage::RimeRecvMessage() : RimeInfoBase(kRimeInfoType_RecvMsg), msgType(2), routeId(0) {}
RimeRecvMessage::RimeRecvMessage(const RimeRecvMessage& other) = default;
RimeRecvMessage& RimeRecvMessage::operator=(const RimeRecvMessage& other) = default;
RimeRecvMessage::~RimeRecvMessage() = default;
VBase::VObject* RimeRecvMessage::Clone() const { return new RimeRecvMessage(*this); }

void RimeRecvMessage::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RimeInfoBase::WriteTo(writer);
  writer.Write(data);
  writer.Write(msgType);
  writer.Write(routeName);
  // The cast picks the 64-bit form explicitly, the counterpart of ReadInt64. Where int64_t is
  // plain long, the bare field could match several integer overloads equally well.
  writer.Write(static_cast<long long>(routeId));
  writer.Write(metadata);
}

// Name and id of the route are both read, whichever of them the message really uses; an unused one
// has to be on the wire as an empty string or a number.
void RimeRecvMessage::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RimeInfoBase::ReadFrom(reader);
  reader.Read(data);
  reader.Read(msgType);
  reader.Read(routeName);
  ReadInt64(reader, routeId);
  reader.Read(metadata);
}

RimeSendMessage::RimeSendMessage() : RimeInfoBase(kRimeInfoType_SendMsg), msgType(2) {}
RimeSendMessage::RimeSendMessage(const RimeSendMessage& other) = default;
RimeSendMessage& RimeSendMessage::operator=(const RimeSendMessage& other) = default;
RimeSendMessage::~RimeSendMessage() = default;
VBase::VObject* RimeSendMessage::Clone() const { return new RimeSendMessage(*this); }

// This is not a shortened RimeRecvMessage: after msgType comes the metadata, where a received
// message has its routeName. Bytes of one cannot be read as the other.
void RimeSendMessage::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RimeInfoBase::WriteTo(writer);
  writer.Write(data);
  writer.Write(msgType);
  writer.Write(metadata);
}

void RimeSendMessage::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RimeInfoBase::ReadFrom(reader);
  reader.Read(data);
  reader.Read(msgType);
  reader.Read(metadata);
}

RimeRouteInfo::RimeRouteInfo() : RimeInfoBase(kRimeInfoType_Route_Name), routeId(-1) {}
// Lets the caller pick the type, such as kRimeInfoType_Route_Id in place of the default
// kRimeInfoType_Route_Name. The id starts at -1 either way, so an id of 0 can be told from one
// that was not set.
RimeRouteInfo::RimeRouteInfo(RimeInfoType kind) : RimeInfoBase(kind), routeId(-1) {}
RimeRouteInfo::RimeRouteInfo(const RimeRouteInfo& other) = default;
RimeRouteInfo& RimeRouteInfo::operator=(const RimeRouteInfo& other) = default;
RimeRouteInfo::~RimeRouteInfo() = default;
VBase::VObject* RimeRouteInfo::Clone() const { return new RimeRouteInfo(*this); }

// Writes id and name whatever the type says, so a route by name carries its -1 along and a route
// by id is followed by an empty string.
void RimeRouteInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RimeInfoBase::WriteTo(writer);
  writer.Write(static_cast<long long>(routeId));
  writer.Write(name);
}

void RimeRouteInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RimeInfoBase::ReadFrom(reader);
  ReadInt64(reader, routeId);
  reader.Read(name);
}

ServiceNameRouteInfo::ServiceNameRouteInfo() : RimeInfoBase(kRimeInfoType_Route_Name) {}
ServiceNameRouteInfo::ServiceNameRouteInfo(const ServiceNameRouteInfo& other) = default;
ServiceNameRouteInfo& ServiceNameRouteInfo::operator=(const ServiceNameRouteInfo& other) = default;
ServiceNameRouteInfo::~ServiceNameRouteInfo() = default;
VBase::VObject* ServiceNameRouteInfo::Clone() const { return new ServiceNameRouteInfo(*this); }

// The type is 21, the same as in a default RimeRouteInfo, but a string follows the base part here
// and an int64 there. The reading side must know which class to expect, since the type number
// alone does not tell them apart.
void ServiceNameRouteInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RimeInfoBase::WriteTo(writer);
  writer.Write(serviceName);
}

void ServiceNameRouteInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RimeInfoBase::ReadFrom(reader);
  reader.Read(serviceName);
}

// ---- RimeResult ----------------------------------------------------------------------------

RimeResult::RimeResult() : errorCode(0), extCode(0) {}
RimeResult::RimeResult(EErrorCode code) : errorCode(code), extCode(0) {}
RimeResult::RimeResult(EErrorCode code, const char* text)
    : errorCode(code), extCode(0), reason(text) {}
// The int is widened with its sign, so -5 stays -5 in the 64-bit extCode.
RimeResult::RimeResult(EErrorCode code, int ext, const char* text)
    : errorCode(code), extCode(static_cast<int64_t>(ext)), reason(text) {}
RimeResult::RimeResult(const RimeResult& other) = default;
RimeResult& RimeResult::operator=(const RimeResult& other) = default;
RimeResult::~RimeResult() = default;

// Clears extCode too, so a record used again does not show the extra code of an earlier outcome
// next to the new error code.
void RimeResult::Reset(EErrorCode code, const char* text) {
  errorCode = code;
  extCode = 0;
  reason = text;
}

void RimeResult::Reset(EErrorCode code, int ext, const char* text) {
  errorCode = code;
  extCode = static_cast<int64_t>(ext);
  reason = text;
}

VBase::VObject* RimeResult::Clone() const { return new RimeResult(*this); }

// The reason goes between the two codes although it is declared last. This layout is shorter than
// that of the result inside RimeInfoBase, and the two cannot be read in place of each other.
void RimeResult::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(static_cast<int>(errorCode));
  writer.Write(reason);
  writer.Write(static_cast<long long>(extCode));
}

void RimeResult::ReadFrom(VBase::CVelmarBufferReader& reader) {
  // Reads into the field itself and not through ReadKind. If Read stores nothing, the earlier code
  // remains and does not become 0, which would count as success.
  reader.Read(errorCode);
  reader.Read(reason);
  ReadInt64(reader, extCode);
}

// ---- TREFA2InitializeInfo ------------------------------------------------------------------

TREFA2InitializeInfo::TREFA2InitializeInfo()
    : gameId(0),
      uid(0),
      tokenExpire(0),
      channel(0),
      authType(0),
      platform(0),
      sslVerifyPeer(1),
      sslVerifyHost(2),
      curlVerbose(0),
      reserved(0),
      bufferSize(0),
      encryptMethod(0),
      compressType(0) {}
TREFA2InitializeInfo::TREFA2InitializeInfo(const TREFA2InitializeInfo& other) = default;
TREFA2InitializeInfo& TREFA2InitializeInfo::operator=(const TREFA2InitializeInfo& other) = default;
TREFA2InitializeInfo::~TREFA2InitializeInfo() = default;
// Returns the class's own type because the settings are not a VObject; the caller owns the copy
// and deletes it through this pointer.
TREFA2InitializeInfo* TREFA2InitializeInfo::Clone() const {
  // The constructor's starting values last only until the assignment, which copies each field, the
  // token and login strings included.
  auto* copy = new TREFA2InitializeInfo();
  *copy = *this;
  return copy;
}

}  // namespace RimeClient
}  // namespace Vorna

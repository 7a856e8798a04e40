/*
 * Gives the queue records their starting values, copying, cloning and byte form. WriteTo and
 * ReadFrom of a record work as a pair: both pass the fields in declaration order, and the calls
 * carry no field name or tag. A field added, dropped or moved in one must therefore change the
 * same way in the other, or the fields after it are read from the wrong bytes.
 */
#include "queue/QueueRecords.h"

namespace Vorna {

_tagQueueInitInfo::_tagQueueInitInfo() : AuthType(0), Channel(0), EnableManualUpdate(false) {}

// The fields are copied by hand here and in operator=. A new field must be added to both, since
// Clone relies on this constructor, and an int or bool left out would hold an indeterminate value
// in the copy.
_tagQueueInitInfo::_tagQueueInitInfo(const _tagQueueInitInfo& other)
    : VBase::_tagVelmarBufferBase(other),
      Url(other.Url),
      AppId(other.AppId),
      OpenId(other.OpenId),
      Token(other.Token),
      AuthType(other.AuthType),
      Channel(other.Channel),
      EnableManualUpdate(other.EnableManualUpdate) {}

_tagQueueInitInfo& _tagQueueInitInfo::operator=(const _tagQueueInitInfo& other) {
  if (this == &other) return *this;
  // A hand-written operator= does not assign the base part by itself, hence the explicit call.
  VBase::_tagVelmarBufferBase::operator=(other);
  Url = other.Url;
  AppId = other.AppId;
  OpenId = other.OpenId;
  Token = other.Token;
  AuthType = other.AuthType;
  Channel = other.Channel;
  EnableManualUpdate = other.EnableManualUpdate;
  return *this;
}

_tagQueueInitInfo::~_tagQueueInitInfo() = default;

// Returns a new heap object that nothing here keeps, so ownership passes to the caller.
VBase::VObject* _tagQueueInitInfo::Clone() const { return new _tagQueueInitInfo(*this); }

void _tagQueueInitInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(Url);
  writer.Write(AppId);
  writer.Write(OpenId);
  writer.Write(Token);
  writer.Write(AuthType);
  writer.Write(Channel);
  writer.Write(EnableManualUpdate);
}

void _tagQueueInitInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(Url);
  reader.Read(AppId);
  reader.Read(OpenId);
  reader.Read(Token);
  reader.Read(AuthType);
  reader.Read(Channel);
  reader.Read(EnableManualUpdate);
}

// Rank and ExpectTime start at -1 because 0 is a real value for both; NotifyQueueStatus reports
// the same -1 when it passes on an error.
_tagQueueStatusInfo::_tagQueueStatusInfo()
    : Type(0), ErrorCode(0), Rank(-1), JoinRank(0), ExpectTime(-1) {}

_tagQueueStatusInfo::_tagQueueStatusInfo(const _tagQueueStatusInfo& other) = default;
_tagQueueStatusInfo& _tagQueueStatusInfo::operator=(const _tagQueueStatusInfo& other) = default;
_tagQueueStatusInfo::~_tagQueueStatusInfo() = default;

VBase::VObject* _tagQueueStatusInfo::Clone() const { return new _tagQueueStatusInfo(*this); }

void _tagQueueStatusInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(Type);
  writer.Write(ErrorCode);
  writer.Write(ErrorMsg);
  writer.Write(Rank);
  writer.Write(JoinRank);
  writer.Write(ExpectTime);
}

void _tagQueueStatusInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(Type);
  reader.Read(ErrorCode);
  reader.Read(ErrorMsg);
  reader.Read(Rank);
  reader.Read(JoinRank);
  reader.Read(ExpectTime);
}

_tagQueueFinishedInfo::_tagQueueFinishedInfo() : ErrorCode(0) {}

_tagQueueFinishedInfo::_tagQueueFinishedInfo(const _tagQueueFinishedInfo& other) = default;
_tagQueueFinishedInfo& _tagQueueFinishedInfo::operator=(const _tagQueueFinishedInfo& other) =
    default;
_tagQueueFinishedInfo::~_tagQueueFinishedInfo() = default;

VBase::VObject* _tagQueueFinishedInfo::Clone() const { return new _tagQueueFinishedInfo(*this); }

void _tagQueueFinishedInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(ErrorCode);
  writer.Write(ErrorMsg);
  writer.Write(Token);
  writer.Write(PassTime);
  writer.Write(JoinTime);
}

void _tagQueueFinishedInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(ErrorCode);
  reader.Read(ErrorMsg);
  reader.Read(Token);
  reader.Read(PassTime);
  reader.Read(JoinTime);
}

}  // namespace Vorna

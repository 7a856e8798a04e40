#pragma once

#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"

namespace Vorna {

// What the game hands to IQueueService::Initialize.
//
// Wire form (big-endian):
//   Url string | AppId string | OpenId string | Token string (each int32 count + bytes) |
//   AuthType int32 | Channel int32 | EnableManualUpdate 1 byte
struct _tagQueueInitInfo : public VBase::_tagVelmarBufferBase {
  VBase::VString Url;
  VBase::VString AppId;
  VBase::VString OpenId;
  VBase::VString Token;  // may be empty; never logged
  int AuthType;
  int Channel;
  bool EnableManualUpdate;

  _tagQueueInitInfo();
  _tagQueueInitInfo(const _tagQueueInitInfo& other);
  _tagQueueInitInfo& operator=(const _tagQueueInitInfo& other);
  ~_tagQueueInitInfo() override;

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// A position report, an exit or a problem, handed to QueueObserver::OnQueueStatusProc.
//
// Wire form (big-endian):
//   Type int32 | ErrorCode int32 | ErrorMsg string | Rank int32 | JoinRank int32 |
//   ExpectTime int32
struct _tagQueueStatusInfo : public VBase::_tagVelmarBufferBase {
  int Type;  // 1 join, 2 exit, 3 connection problems and other time-outs
  int ErrorCode;
  VBase::VString ErrorMsg;
  int Rank;
  int JoinRank;
  int ExpectTime;

  // Type 0 and code 0 until the service fills them.
  _tagQueueStatusInfo();
  _tagQueueStatusInfo(const _tagQueueStatusInfo& other);
  _tagQueueStatusInfo& operator=(const _tagQueueStatusInfo& other);
  ~_tagQueueStatusInfo() override;

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// The end of a queue, handed to QueueObserver::OnQueueFinishedProc.
//
// Wire form (big-endian):
//   ErrorCode int32 | ErrorMsg string | Token string | PassTime string | JoinTime string
struct _tagQueueFinishedInfo : public VBase::_tagVelmarBufferBase {
  int ErrorCode;  // 0 until the service fills it
  VBase::VString ErrorMsg;
  VBase::VString Token;
  VBase::VString PassTime;
  VBase::VString JoinTime;

  _tagQueueFinishedInfo();
  _tagQueueFinishedInfo(const _tagQueueFinishedInfo& other);
  _tagQueueFinishedInfo& operator=(const _tagQueueFinishedInfo& other);
  ~_tagQueueFinishedInfo() override;

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

}  // namespace Vorna

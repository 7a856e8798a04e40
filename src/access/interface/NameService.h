#pragma once

#include "base/container/VArray.h"
#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"

namespace Vorna {

// Outcome of a name query: 0 is success, every other code a failure.
//
// Wire form (big-endian):
//   ErrorCode int32 | Reason string (int32 count + bytes) | ExtCode int32
struct _tagVelResult : public VBase::_tagVelmarBufferBase {
  int ErrorCode;
  VBase::VString Reason;
  int ExtCode;

  _tagVelResult();
  // Empty reason, extension 0.
  explicit _tagVelResult(int code);
  _tagVelResult(const _tagVelResult& other);
  _tagVelResult& operator=(const _tagVelResult& other);
  ~_tagVelResult() override;

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// The server addresses a name resolved to.
//
// Wire form: IPList as an int32 count followed by the address strings.
struct _tagIPCollection : public VBase::_tagVelmarBufferBase {
  VBase::VArray IPList;

  _tagIPCollection();
  _tagIPCollection(const _tagIPCollection& other);
  _tagIPCollection& operator=(const _tagIPCollection& other);
  ~_tagIPCollection() override;

  // A deep copy: the copy's list is independent of this one.
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Receives the answer of a name query, on the thread that called QueryName or Update. A code
// other than 0 always comes with an empty collection.
class INameServiceObserver {
 public:
  virtual void OnQueryNameResult(_tagVelResult result, _tagIPCollection& addresses) = 0;

 protected:
  virtual ~INameServiceObserver() = default;
};

// Turns a connection URL into the addresses of the servers that serve it. Calling order:
// SetObserver once, QueryName once per resolution, then Update on every pass of the caller's
// loop until the observer has been called.
class INameService {
 public:
  virtual ~INameService() = default;
  virtual void QueryName(const char* url) = 0;
  virtual void Update() = 0;
  virtual void SetObserver(INameServiceObserver* observer) = 0;
};

}  // namespace Vorna

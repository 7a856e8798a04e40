#pragma once

#include <cstdint>

#include "base/container/VArray.h"
#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "platform/VornaExport.h"

namespace Vorna {

// One credential of an account.
//
// Wire form (big-endian):
//   Type int32 | Value string (int32 count + bytes) | Expire int64
struct VORNA_API Token : public VBase::_tagVelmarBufferBase {
  // Token kind; the connectors use 1 for the access token.
  int Type;
  // The token's bytes: any byte values, zero bytes included.
  VBase::VString Value;
  // Supplied by the game and carried as it is.
  int64_t Expire;

  Token();

  // Appends "Type=<type>&Value=<escaped value>&Expire=<expire>" to out, with "%", "&" and "="
  // in the value written as "%25", "%26" and "%3d".
  void ToString(VBase::VString& out) const;

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// The player's account with its credentials.
//
// Wire form (big-endian):
//   Platform int32 | OpenId string | ExtInfo string | token count int32 | each Token inline
// Decoding: when nothing follows the token count, the token list keeps its content; otherwise
// it is emptied and up to count tokens are read, stopping when the input is used up (so a count
// larger than the input never makes tokens out of nothing; a negative count reads none).
struct VORNA_API AccountInfo : public VBase::_tagVelmarBufferBase {
  int Platform;
  VBase::VString OpenId;
  VBase::VString ExtInfo;
  // Elements are owned Token records, at most one per Type when filled through SetToken.
  VBase::VArray Tokens;

  AccountInfo();

  // The value of the first token of that type; null when there is none.
  const char* GetToken(int type) const;
  // The byte length of that value; 0 when there is none.
  int GetTokenLen(int type) const;
  // Replaces the value (up to its terminating zero) and expiry of the token of that type, or
  // appends a new token. A null value changes nothing.
  void SetToken(int type, const char* value, int64_t expire);
  // The same with exactly len bytes of value (zero bytes included). A null value or a negative
  // length changes nothing.
  void SetToken(int type, const char* value, int len, int64_t expire);
  // Platform 0, OpenId empty, no tokens; ExtInfo keeps its value.
  void Reset();

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

}  // namespace Vorna

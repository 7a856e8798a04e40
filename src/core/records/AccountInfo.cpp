/*
 * Keeps an account's credentials as a list of typed tokens and converts them to text and to and
 * from the wire form. The getters and SetToken share FindToken, so they all act on the first token
 * of a type. WriteTo and ReadFrom handle the fields in the same order, and a change to one has to
 * be matched in the other.
 */
#include "core/records/AccountInfo.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace Vorna {

namespace {

// Replaces every occurrence of from in text with to, scanning left to right and going on after
// the inserted text, so inserted text is never replaced again.
void ReplaceAll(std::string& text, const char* from, const char* to) {
  const std::string::size_type fromLen = std::strlen(from);
  const std::string::size_type toLen = std::strlen(to);
  std::string::size_type pos = 0;
  while ((pos = text.find(from, pos, fromLen)) != std::string::npos) {
    text.replace(pos, fromLen, to, toLen);
    // Replacing "%" with "%25" turns "a%b" into "a%25b" and the search resumes at "b". Without
    // this step it would find the inserted "%" again and never end.
    pos += toLen;
  }
}

// The first token of that type in the list.
Token* FindToken(const VBase::VArray& tokens, int type) {
  for (int i = 0; i < tokens.Count(); ++i) {
    Token* token = dynamic_cast<Token*>(tokens.ObjectAtIndex(i));
    // Elements that are null or not a Token fail the cast and are passed over.
    if (token != nullptr && token->Type == type) return token;
  }
  return nullptr;
}

}  // namespace

// ---- Token ----

Token::Token() : Type(0), Expire(0) {}

// Type 1, value "a=b%" and expiry 5 append "Type=1&Value=a%3db%25&Expire=5".
void Token::ToString(VBase::VString& out) const {
  char number[32];
  std::snprintf(number, sizeof(number), "%d", Type);
  out += "Type=";
  out += number;

  // Order matters: "%" first, so the escapes inserted for "&" and "=" stay as they are.
  std::string escaped(Value.data() != nullptr ? Value.data() : "", Value.GetLength());
  ReplaceAll(escaped, "%", "%25");
  ReplaceAll(escaped, "&", "%26");
  ReplaceAll(escaped, "=", "%3d");
  out += "&Value=";
  out += VBase::VString(escaped.data(), static_cast<int>(escaped.size()));

  std::snprintf(number, sizeof(number), "%" PRId64, Expire);
  out += "&Expire=";
  out += number;
}

VBase::VObject* Token::Clone() const {
  Token* copy = new Token();
  *copy = *this;
  return copy;
}

void Token::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(Type);
  writer.Write(Value);
  writer.Write(static_cast<long long>(Expire));
}

void Token::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(Type);
  reader.Read(Value);
  // The reader fills a long long, which may be a different type from int64_t, hence the local. It
  // starts from the current expiry, so a read that stores nothing leaves the field as it was.
  long long expire = Expire;
  reader.Read(expire);
  Expire = expire;
}

// ---- AccountInfo ----

AccountInfo::AccountInfo() : Platform(0) {}

const char* AccountInfo::GetToken(int type) const {
  const Token* token = FindToken(Tokens, type);
  // The pointer belongs to the token, so it must not be used after that token is changed or
  // removed. The value may contain zero bytes, so its length has to come from GetTokenLen and not
  // from strlen.
  return token != nullptr ? token->Value.c_str() : nullptr;
}

int AccountInfo::GetTokenLen(int type) const {
  const Token* token = FindToken(Tokens, type);
  return token != nullptr ? token->Value.GetLength() : 0;
}

void AccountInfo::SetToken(int type, const char* value, int64_t expire) {
  if (value == nullptr) return;
  SetToken(type, value, static_cast<int>(std::strlen(value)), expire);
}

void AccountInfo::SetToken(int type, const char* value, int len, int64_t expire) {
  if (value == nullptr || len < 0) return;
  Token* token = FindToken(Tokens, type);
  // Updating in place keeps one token per type and its position in the list.
  if (token != nullptr) {
    token->Value.assign(value, len);
    token->Expire = expire;
    return;
  }
  Token* added = new Token();
  added->Type = type;
  added->Value.assign(value, len);
  added->Expire = expire;
  Tokens.Add(added, true);
}

void AccountInfo::Reset() {
  Platform = 0;
  OpenId.Clear();
  Tokens.RemoveAll();
}

VBase::VObject* AccountInfo::Clone() const {
  AccountInfo* copy = new AccountInfo();
  *copy = *this;
  return copy;
}

void AccountInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(Platform);
  writer.Write(OpenId);
  writer.Write(ExtInfo);
  // The count, then every token's fields inline.
  writer.Write(Tokens);
}

void AccountInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(Platform);
  reader.Read(OpenId);
  reader.Read(ExtInfo);
  int count = 0;
  // WriteTo emits the list in one call, but here the count is read separately because each Token
  // has to be created before its fields can be read.
  reader.Read(count);
  if (reader.IsEnd()) return;
  Tokens.RemoveAll();
  // A count of 5 followed by the bytes of only two tokens adds two.
  for (int i = 0; i < count && !reader.IsEnd(); ++i) {
    Token* token = new Token();
    reader.Read(*token);
    Tokens.Add(token, true);
  }
}

}  // namespace Vorna

// Arbitrary bytes as a realm answer body for each request kind (the first byte picks it). The
// parser never fails on any input; the records hold either a local answer code or the realm's
// own result, and a success stores every field its kind needs.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "rime/RimeRealm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzz_support::check;
  if (size < 1) return 0;
  const int kind = 1 + data[0] % 5;
  VBase::VString body(reinterpret_cast<const char*>(data + 1), int(size - 1));
  rimeclt_realm_auth_response auth;
  rimeclt_realm_dir_all_response all;
  rimeclt_realm_dir_platform_response platform;
  rimeclt_realm_dir_leaf_response leaf;
  rimeclt::ParseRealmAnswer(kind, body, &auth, &all, &platform, &leaf);
  const rimeclt_realm_response* first = kind == 1 || kind == 5 ? &auth
                                        : kind == 2            ? &all
                                        : kind == 3
                                            ? static_cast<rimeclt_realm_response*>(&platform)
                                            : &leaf;
  if (body.GetLength() == 0) check(first->realm_result == rimeclt::kRealmBadJson);
  if (kind == 5 && auth.realm_result != 0) check(all.realm_result == auth.realm_result);
  if (kind == 1 && auth.realm_result == 0) check(auth.login_key.data() != nullptr);
  return 0;
}

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/system/CriticalSection.h"

namespace Vorna {

// Remembers the address lists the address service obtained per URL or domain, in memory for the
// life of the process and, at level 2, in the bundle for later runs until they are older than
// the configured age.
//
// Bundle form (level 2), section "VornaAddress":
//   <key>             the addresses joined with "," (no spaces, no trailing comma)
//   <key>_UpdateTime  the time of the save, seconds since the epoch
class AddressCache {
 public:
  // The process's cache, created on first use (safe from any thread) and never destroyed.
  static AddressCache& GetInstance();

  // Reads "AddrCacheLevel" (default 2: memory and bundle; 0 off; any other value memory only)
  // and "AddrCacheExpired" (seconds, default 3600) once. GetInstance holds the process's one.
  AddressCache();
  AddressCache(const AddressCache&) = delete;
  AddressCache& operator=(const AddressCache&) = delete;

  // True when a non-empty list is known for the key; it is then in out. On false out is to be
  // ignored.
  bool GetAddressResult(const char* key, std::vector<std::string>& out);
  // Stores (replaces) the list for the key.
  void SaveAddressResult(const char* key, const std::vector<std::string>& addresses);

  // Whether a bundle entry saved at stored (seconds) is older than expiry seconds. A stored time
  // in the future counts as expired; exactly expiry seconds old is not.
  static bool IsExpired(int64_t stored, int32_t expiry);

  int level() const { return m_level; }
  int32_t expiry() const { return m_expiry; }

 private:
  int m_level;
  int32_t m_expiry;
  std::map<std::string, std::vector<std::string>> m_memory;
  VBase::CCriticalSection m_lock;
};

// The bundle section of the cache and the suffix of the save-time keys.
constexpr const char* kAddressCacheSection = "VornaAddress";
constexpr const char* kAddressCacheTimeSuffix = "_UpdateTime";

}  // namespace Vorna

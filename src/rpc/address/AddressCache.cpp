/*
 * Remembers the address list found for a key, in memory and, at level 2, also in the Bundle
 * together with the time of saving. A lookup tries memory first, then the stored text, and copies
 * a fresh stored list into memory for the next call. Saving replaces the list in each place the
 * level allows, and level 0 turns both directions off. One lock guards the memory map.
 */
#include "rpc/address/AddressCache.h"

#include <mutex>

#include "base/storage/bundle/Bundle.h"
#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "core/StringUtil.h"
#include "core/common/VornaRemoteConfig.h"

namespace Vorna {

namespace {

// Counterpart of the split in GetAddressResult: "a" and "b" become "a,b". An address must not
// contain a comma, or it would come back as two.
std::string JoinAddresses(const std::vector<std::string>& addresses) {
  std::string joined;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i != 0) joined += ",";
    joined += addresses[i];
  }
  return joined;
}

}  // namespace

AddressCache& AddressCache::GetInstance() {
  // Never deleted: address services on other threads may still use it while the process ends.
  static std::once_flag once;
  static AddressCache* instance = nullptr;
  std::call_once(once, [] { instance = new AddressCache(); });
  return *instance;
}

AddressCache::AddressCache()
    : m_level(VornaRemoteConfig::GetInstance().GetInt("AddrCacheLevel", 2)),
      m_expiry(VornaRemoteConfig::GetInstance().GetInt("AddrCacheExpired", 3600)) {
  VLOG_EVENT("Address cache level: %d, max expired time is:%ds", m_level, m_expiry);
}

// The unsigned casts decide the odd cases. A stored time ahead of the clock, say 1010 against
// 1000, gives -10, which becomes huge and counts as expired. An expiry of -1 becomes the largest
// value, so nothing expires. An age equal to the expiry is still fresh.
bool AddressCache::IsExpired(int64_t stored, int32_t expiry) {
  const int64_t now = VBase::CTime::GetCurTime();
  const uint64_t age = static_cast<uint64_t>(now - stored);
  return age > static_cast<uint64_t>(static_cast<int64_t>(expiry));
}

// Pass out empty: when nothing is found, the result depends on whether out has entries. Age is
// tested on loading from the Bundle, not for lists already in memory.
bool AddressCache::GetAddressResult(const char* key, std::vector<std::string>& out) {
  if (m_level == 0 || key == nullptr) return false;
  VBase::CScopedLock lock(&m_lock);
  auto found = m_memory.find(key);
  if (found != m_memory.end()) {
    out = found->second;
    VLOG_INFO("get address result from cache for url:%s, resultIPList size:%d", key,
              static_cast<int>(out.size()));
  } else if (m_level == 2) {
    VBase::Bundle& bundle = VBase::Bundle::GetInstance();
    VBase::VString text = bundle.GetString(kAddressCacheSection, key, "");
    if (!text.empty()) {
      SplitString(std::string(text.data(), text.length()), ",", out);
      if (!out.empty()) {
        const std::string timeKey = std::string(key) + kAddressCacheTimeSuffix;
        // A missing time reads as 0, which makes the age the whole current time, so the entry
        // normally counts as expired.
        const int64_t stored = bundle.GetLong(kAddressCacheSection, timeKey.c_str(), 0);
        if (IsExpired(stored, m_expiry)) {
          VLOG_INFO(
              "get address result from file for url:%s, resultIPList size:%d, but the cache is "
              "expired",
              key, static_cast<int>(out.size()));
          // out already holds the stale list here, so callers must go by the return value.
          return false;
        }
        m_memory[key] = out;
      }
      VLOG_INFO("get address result from file for url:%s, resultIPList size:%d", key,
                static_cast<int>(out.size()));
    }
  }
  if (out.empty()) return false;
  for (const std::string& address : out) VLOG_INFO("address result: %s", address.c_str());
  return true;
}

void AddressCache::SaveAddressResult(const char* key, const std::vector<std::string>& addresses) {
  if (m_level == 0 || key == nullptr) return;
  VLOG_INFO("save address result for url:%s, resultIPList size:%d", key,
            static_cast<int>(addresses.size()));
  const std::string joined = JoinAddresses(addresses);
  VLOG_INFO("address result:%s", joined.c_str());
  if (m_level == 2) {
    VBase::Bundle& bundle = VBase::Bundle::GetInstance();
    bundle.SetString(kAddressCacheSection, key, joined.c_str());
    // The time key must be built the same way as in GetAddressResult, or the stored list would
    // look expired.
    const std::string timeKey = std::string(key) + kAddressCacheTimeSuffix;
    bundle.SetLong(kAddressCacheSection, timeKey.c_str(), VBase::CTime::GetCurTime());
  }
  VBase::CScopedLock lock(&m_lock);
  // An empty list is stored too; a later lookup then finds it in memory, does not consult the
  // Bundle and returns false.
  m_memory[key] = addresses;
}

}  // namespace Vorna

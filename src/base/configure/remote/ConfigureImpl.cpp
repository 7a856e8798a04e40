#include "base/configure/remote/ConfigureImpl.h"

#include <json/json.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "base/ReleaseCallback.h"
#include "base/configure/remote/StringIterator.h"
#include "base/container/value/ValueTable.h"
#include "base/crypto/Encoding.h"
#include "base/storage/file/Path.h"
#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "base/system/info/CommonInfo.h"
#include "base/system/www/WWW.h"

// The configuration reports through the debugger output only, so that its messages never
// re-enter the logger, which reads its level from here.
#define CONFIG_LOG(level, function, ...) \
  ::VBase::DebugLog((level), __FILE__, __LINE__, (function), __VA_ARGS__)

namespace Vorna {

namespace {

constexpr const char* kCoreSection = "VornaCore";
constexpr const char* kStoreFileName = "RemoteConfig.config";
constexpr const char* kParseFunction = "Vorna::ConfigureImpl::_ParseJsonObject";

// "%.15f" of the largest double needs 309 integer digits, a sign, the point and 15 decimals:
// every double fits, and the formatting is bounded anyway.
constexpr size_t kDoubleTextSize = 400;

ConfigureImpl* g_configure = nullptr;

void ReleaseConfigure() {
  ConfigureImpl* configure = g_configure;
  g_configure = nullptr;
  delete configure;
}

VBase::VString StorePath() {
  VBase::VString path;
  const char* cache = VBase::CPath::GetCachePath();
  if (cache == nullptr || cache[0] == '\0') {
    // Goes on with the bare file name, which then lives in the working directory.
    CONFIG_LOG(VBase::kLogError, "Vorna::ConfigureImpl::ConfigureImpl",
               "CachePath is empty, do not use bundle in JNI_ONLoad!!!");
    return VBase::VString(kStoreFileName);
  }
  VBase::CPath::GetSubPath(path, cache, kStoreFileName);
  return path;
}

// The compact JSON form the service expects: no spaces, members in name order, a line feed.
std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  builder["enableYAMLCompatibility"] = false;
  builder["dropNullPlaceholders"] = false;
  return Json::writeString(builder, value) + "\n";
}

// One module of merged_cfg: its string and 32-bit integer settings; null when none is usable.
VBase::Value ReadModule(const Json::Value& module) {
  VBase::Value settings;
  if (!module.isObject()) return settings;
  for (Json::Value::const_iterator it = module.begin(); it != module.end(); ++it) {
    const std::string key = it.name();
    const Json::Value& setting = *it;
    if (setting.type() == Json::stringValue) {
      // The text as sent: Value(const char*) would read "007" or "1.10" as a number.
      settings[key.c_str()] = VBase::MakeStringValue(setting.asString().c_str());
    } else if ((setting.type() == Json::intValue || setting.type() == Json::uintValue) &&
               setting.isInt()) {
      settings[key.c_str()] = VBase::Value(setting.asInt());
    } else {
      CONFIG_LOG(VBase::kLogError, kParseFunction, "valueType not support yet");
    }
  }
  return settings;
}

}  // namespace

// Takes the configuration's lock; leaving the outermost level stops the timers queued by
// StopTimerLater, with the lock no longer held.
class ConfigureImpl::Locked {
 public:
  explicit Locked(ConfigureImpl* owner) : m_owner(owner) {
    m_owner->m_lock.Lock();
    ++m_owner->m_lockDepth;
  }
  ~Locked() {
    std::vector<std::pair<VBase::CTimer*, uint32_t>> stops;
    if (--m_owner->m_lockDepth == 0) stops.swap(m_owner->m_timersToStop);
    m_owner->m_lock.Unlock();
    for (const auto& stop : stops) stop.first->StopTimer(stop.second);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  ConfigureImpl* m_owner;
};

Configure* Configure::GetInstance() {
  if (g_configure == nullptr) {
    g_configure = new ConfigureImpl();
    VBase::RegisterReleaseCallback(&ReleaseConfigure);
  }
  return g_configure;
}

ConfigureImpl::ConfigureImpl()
    : ConfigureImpl(StorePath().c_str(), &VBase::WWW::Request,
                    [](VBase::DataTask* task) { VBase::WWW::Destroy(task); }) {}

ConfigureImpl::ConfigureImpl(const char* storePath, TaskMaker makeTask, TaskDestroyer destroyTask)
    : m_refreshTimerId(0),
      m_retryTimerId(0),
      m_ruleId(0),
      m_state(kIdle),
      m_task(nullptr),
      m_store(new VBase::BundleImpl(storePath)),
      m_maxRetryCount(0),
      m_retryCount(0),
      m_retryIntervalMs(kRetryIntervalMs),
      m_requestTime(0),
      m_makeTask(std::move(makeTask)),
      m_destroyTask(std::move(destroyTask)),
      m_lockDepth(0) {}

ConfigureImpl::~ConfigureImpl() {
  // Timers first, without the lock: their callbacks start requests on the task.
  std::vector<std::pair<VBase::CTimer*, uint32_t>> stops;
  {
    Locked hold(this);
    stops.swap(m_timersToStop);
    if (m_refreshTimerId != 0) stops.emplace_back(&m_refreshTimer, m_refreshTimerId);
    if (m_retryTimerId != 0) stops.emplace_back(&m_retryTimer, m_retryTimerId);
    m_refreshTimerId = 0;
    m_retryTimerId = 0;
  }
  for (const auto& stop : stops) stop.first->StopTimer(stop.second);
  if (m_task != nullptr) {
    // Waits for a listener call under way (which takes our lock), then ends the worker.
    m_task->RemoveListener();
    m_task->Reset();
    if (m_destroyTask) m_destroyTask(m_task);
    m_task = nullptr;
  }
  // The network-observer base unregisters from the network-state service.
}

uint64_t ConfigureImpl::RefreshPeriodMs(int64_t gapSeconds) {
  if (gapSeconds < 1) gapSeconds = kDefaultNextGapSeconds;
  constexpr uint64_t kLongest = VBase::CTimer::kNever - 1;
  if (static_cast<uint64_t>(gapSeconds) > kLongest / 1000) return kLongest;
  return static_cast<uint64_t>(gapSeconds) * 1000;
}

uint32_t ConfigureImpl::Start() {
  EnsureTask();  // before our lock, as in Fetch
  Locked hold(this);
  StopTimerLater(&m_refreshTimer, &m_refreshTimerId);
  const int gap = m_store->GetInt(kCoreSection, "RemoteConfigNextGap", kDefaultNextGapSeconds);
  Fetch();
  m_refreshTimerId = m_refreshTimer.StartTimer(RefreshPeriodMs(gap), true, &OnRefreshTimer, this);
  return m_refreshTimerId;
}

int ConfigureImpl::GetInt(const char* module, const char* key, int defaultValue) {
  if (module == nullptr || key == nullptr) return defaultValue;
  Locked hold(this);
  return m_store->GetInt(module, key, defaultValue);
}

int64_t ConfigureImpl::GetLong(const char* module, const char* key, int64_t defaultValue) {
  if (module == nullptr || key == nullptr) return defaultValue;
  Locked hold(this);
  return m_store->GetLong(module, key, defaultValue);
}

double ConfigureImpl::GetDouble(const char* module, const char* key, double defaultValue) {
  char text[kDoubleTextSize];
  std::snprintf(text, sizeof(text), "%.15f", defaultValue);
  const VBase::VString value = GetString(module, key, text);
  const char* begin = value.c_str();
  char* end = nullptr;
  const double result = std::strtod(begin, &end);
  // A stored text that does not start with a number gives the default.
  if (end == begin) return defaultValue;
  return result;
}

bool ConfigureImpl::GetBool(const char* module, const char* key, bool defaultValue) {
  if (module == nullptr || key == nullptr) return defaultValue;
  Locked hold(this);
  return m_store->GetBool(module, key, defaultValue);
}

VBase::VString ConfigureImpl::GetString(const char* module, const char* key,
                                        const char* defaultValue) {
  if (module == nullptr || key == nullptr) return VBase::VString(defaultValue);
  Locked hold(this);
  return m_store->GetString(module, key, defaultValue);
}

void ConfigureImpl::AddObserver(const char* module, ConfigureObserver* observer) {
  if (module == nullptr || observer == nullptr) return;
  Locked hold(this);
  // The first observer of a module stays.
  m_observers.emplace(module, observer);
}

void ConfigureImpl::RemoveObserver(const char* module) {
  if (module == nullptr) return;
  Locked hold(this);
  m_observers.erase(module);
}

void ConfigureImpl::EnsureTask() {
  {
    Locked hold(this);
    if (m_task != nullptr || !m_makeTask) return;
  }
  VBase::DataTask* task = m_makeTask("");
  if (task == nullptr) return;
  task->SetListener(this);
  VBase::DataTask* spare = nullptr;
  {
    Locked hold(this);
    if (m_task == nullptr) {
      m_task = task;
    } else {
      spare = task;  // another thread made one first
    }
  }
  if (spare != nullptr) {
    spare->RemoveListener();
    if (m_destroyTask) m_destroyTask(spare);
  }
}

void ConfigureImpl::Fetch() {
  EnsureTask();
  Locked hold(this);
  if (m_state == kIdle) {
    m_ruleId = 0;
    m_baseUrl = m_store->GetString(kCoreSection, "RemoteConfigUrl", "");
    VBase::CCommonInfo* info = VBase::CCommonInfo::GetInstance();
    m_channelId = info->GetChannelId();
    m_openId = info->GetOpenId();
    VBase::INetwork::GetInstance()->AddObserver(this);
    m_state = kReady;
  }
  int retries = m_store->GetInt(kCoreSection, "RemoteConfigMaxRetryCount", kDefaultMaxRetryCount);
  // A negative count would never reach 0 and retry for ever.
  if (retries < 0) retries = 0;
  m_maxRetryCount = retries;
  m_retryCount = retries;
  RunRequest();
}

void ConfigureImpl::RunRequest() {
  static const char* const kFunction = "Vorna::ConfigureImpl::Request";
  Locked hold(this);
  if (m_state == kRequesting) {
    CONFIG_LOG(VBase::kLogInfo, kFunction, "RemoteConfig state == kRequesting");
    return;
  }
  VBase::CCommonInfo* info = VBase::CCommonInfo::GetInstance();
  m_channelId = info->GetChannelId();
  m_openId = info->GetOpenId();
  CONFIG_LOG(VBase::kLogInfo, kFunction, "Request config, channel: %s, openID: %s,  ruleID: %d",
             m_channelId.c_str(), m_openId.c_str(), m_ruleId);

  const VBase::VString comParams = info->GetDeviceInfoJson();
  CONFIG_LOG(VBase::kLogInfo, kFunction, "comParams: %s", comParams.c_str());
  // The service is always asked for everything: the rule id sent is 0.
  Json::Value biz(Json::objectValue);
  biz["rule_id"] = 0;
  const std::string bizParams = CompactJson(biz);

  std::string url(m_baseUrl.c_str(), static_cast<size_t>(m_baseUrl.length()));
  url += "/cfgpush/getConfig?";
  url += "com_params=";
  url += VBase::UrlEncode(std::string(comParams.c_str(), static_cast<size_t>(comParams.length())));
  url += "&biz_params=";
  url += VBase::UrlEncode(bizParams);
  url += "&r=";
  url += std::to_string(static_cast<int64_t>(std::time(nullptr)));

  m_state = kRequesting;
  uintptr_t worker = 0;
  if (m_task != nullptr) {
    m_task->SetUrl(url.c_str());
    CONFIG_LOG(VBase::kLogInfo, kFunction, "RemoteConfig maxRetryCount %d, retryCount %d",
               m_maxRetryCount, m_retryCount);
    worker = m_task->Get();
  }
  m_requestTime = VBase::CTime::GetTimeTick();
  if (worker == 0) {
    // No request is on its way (no task, a worker that did not start, or a refusal), so no
    // listener call will end this state: count it as a failed request.
    CONFIG_LOG(VBase::kLogError, kFunction, "RemoteConfig request not started");
    m_state = kFailed;
    Retry();
  }
}

void ConfigureImpl::Retry() {
  Locked hold(this);
  if (m_retryCount <= 0) return;
  --m_retryCount;
  StopTimerLater(&m_retryTimer, &m_retryTimerId);
  m_retryTimerId = m_retryTimer.StartTimer(m_retryIntervalMs, false, &OnRetryTimer, this);
}

void ConfigureImpl::SetRetryIntervalMs(uint64_t intervalMs) {
  Locked hold(this);
  m_retryIntervalMs = intervalMs;
}

uint64_t ConfigureImpl::RetryIntervalMs() {
  Locked hold(this);
  return m_retryIntervalMs;
}

void ConfigureImpl::StopTimerLater(VBase::CTimer* timer, uint32_t* id) {
  if (*id == 0) return;
  m_timersToStop.emplace_back(timer, *id);
  *id = 0;
}

void ConfigureImpl::OnRefreshTimer(unsigned int /*id*/, void* user) {
  static_cast<ConfigureImpl*>(user)->Fetch();
}

void ConfigureImpl::OnRetryTimer(unsigned int id, void* user) {
  ConfigureImpl* self = static_cast<ConfigureImpl*>(user);
  Locked hold(self);
  // A retry timer replaced since it fell due does nothing.
  if (id != self->m_retryTimerId) return;
  self->RunRequest();
}

void ConfigureImpl::OnDataTaskFinished(VBase::DataTask* /*task*/, int32_t error, int32_t httpStatus,
                                       const char* data, uint64_t length) {
  static const char* const kFunction = "Vorna::ConfigureImpl::OnDataTaskFinished";
  Locked hold(this);
  const std::string body = data != nullptr ? std::string(data, static_cast<size_t>(length)) : "";
  const int64_t elapsedMs = (VBase::CTime::GetTimeTick() - m_requestTime) / 1000;
  CONFIG_LOG(VBase::kLogInfo, kFunction,
             "OnDataTaskFinished error:%d, httpStatus:%d, cost time %" PRIu64
             " ms, data:%s, len:%" PRIu64,
             error, httpStatus, static_cast<uint64_t>(elapsedMs < 0 ? 0 : elapsedMs), body.c_str(),
             length);
  VBase::ReportFetchResult(error, static_cast<int32_t>(elapsedMs), m_maxRetryCount - m_retryCount);
  if (error != 0) {
    CONFIG_LOG(VBase::kLogInfo, kFunction, "OnDataTaskFinished error:%d", error);
    m_state = kFailed;
    Retry();
    return;
  }

  VBase::Value result;
  int32_t ruleId = 0;
  if (!_ParseJsonObject(body.data(), body.size(), &result, &ruleId)) {
    CONFIG_LOG(VBase::kLogError, kFunction, "ParseJson error:%d", -1);
  } else {
    if (ruleId > m_ruleId) {
      m_ruleId = ruleId;
      VBase::Bundle::GetInstance().SetInt(kCoreSection, "rule_id", ruleId);
    }
    m_store->Clear();
    if (!result.isNull()) m_store->Set(result);
    const VBase::Value& modules = result;
    for (VBase::ValueConstIterator it = modules.begin(); it != modules.end(); ++it) {
      const char* module = it.GetMemberName();
      const VBase::Value& settings = *it;
      if (module == nullptr) continue;
      if (!settings.isObject()) {
        CONFIG_LOG(VBase::kLogError, kFunction, "Value is not Object type");
        continue;
      }
      std::vector<std::string> keys;
      for (VBase::ValueConstIterator key = settings.begin(); key != settings.end(); ++key) {
        if (key.GetMemberName() != nullptr) keys.emplace_back(key.GetMemberName());
      }
      auto observer = m_observers.find(module);
      StringIterator iterator(std::move(keys));
      if (observer != m_observers.end()) observer->second->OnConfigUpdate(&iterator);
    }
  }
  m_state = kFinished;
}

void ConfigureImpl::OnNetworkStateChanged(VBase::VNetworkState state) {
  bool fetch = false;
  {
    Locked hold(this);
    CONFIG_LOG(VBase::kLogInfo, "Vorna::ConfigureImpl::OnNetworkStateChanged",
               "VNetworkState %d, _state %d", static_cast<int>(state), m_state);
    fetch = state != 0 && m_state == kFailed;
  }
  // Outside our lock: a first fetch registers with the request task, whose lock is held while
  // it calls us.
  if (fetch) Fetch();
}

bool ConfigureImpl::_ParseJsonObject(const char* json, uint64_t length, VBase::Value* result,
                                     int32_t* ruleId) {
  if (json == nullptr || length == 0) {
    CONFIG_LOG(VBase::kLogError, kParseFunction, "jsonStr == NULL || len == 0");
    return false;
  }
  const std::string text(json, static_cast<size_t>(length));
  CONFIG_LOG(VBase::kLogInfo, kParseFunction, "ParseJsonObject : %s", text.c_str());

  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  VBase::Value modules;
  int32_t rule = 0;
  try {
    // The reader throws when the nesting is deeper than its stack limit.
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) ||
        !root.isObject()) {
      CONFIG_LOG(VBase::kLogError, kParseFunction, "parse json error");
      return false;
    }
    // JsonCpp's own conversions: a member of a type they refuse makes the answer unusable.
    const int ret = root.get("ret", 0).asInt();
    const std::string err = root.get("err", "").asString();
    if (ret != 0) {
      CONFIG_LOG(VBase::kLogError, kParseFunction, "Configue error code %d, msg %s", ret,
                 err.c_str());
      return false;
    }
    const Json::Value bizData = root.get("biz_data", Json::Value());
    if (bizData.isObject()) {
      rule = bizData.get("rule_id", 0).asInt();
      const Json::Value merged = bizData.get("merged_cfg", Json::Value());
      if (merged.isObject()) {
        for (Json::Value::const_iterator it = merged.begin(); it != merged.end(); ++it) {
          modules[it.name().c_str()] = ReadModule(*it);
        }
      }
    } else if (!bizData.isNull()) {
      throw Json::LogicError("biz_data is not an object");
    }
  } catch (const Json::Exception&) {
    CONFIG_LOG(VBase::kLogError, kParseFunction, "parse json error");
    return false;
  }
  if (result != nullptr) result->swap(modules);
  if (ruleId != nullptr) *ruleId = rule;
  return true;
}

}  // namespace Vorna

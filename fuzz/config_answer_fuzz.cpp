// Reads arbitrary bytes as an answer of the configuration service. The parse never crashes;
// when it succeeds, the modules are exactly the object members of merged_cfg, each one null or
// an object whose settings are the answer's JSON strings, as the same texts, and its integers
// in the signed 32-bit range, as those numbers; nothing else. JsonCpp reads the same bytes
// again here, with the parser's own settings, to know what the answer holds.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "base/configure/remote/ConfigureImpl.h"
#include "base/container/value/Value.h"
#include "platform/DebugOutput.h"

namespace {

using fuzz_support::check;

void Quiet(const char*) {}

// The number of settings ReadModule keeps from one module.
int UsableSettings(const Json::Value& module) {
  int count = 0;
  for (Json::Value::const_iterator it = module.begin(); it != module.end(); ++it) {
    const Json::Value& setting = *it;
    if (setting.type() == Json::stringValue) ++count;
    if ((setting.type() == Json::intValue || setting.type() == Json::uintValue) &&
        setting.isInt()) {
      ++count;
    }
  }
  return count;
}

// Member names are C texts in a Value: two JSON names equal up to a zero byte name the same
// member there, and which one wins is not the point of this target.
bool NamesCollideWhenCut(const Json::Value& object) {
  std::set<std::string> cut;
  for (Json::Value::const_iterator it = object.begin(); it != object.end(); ++it) {
    if (!cut.insert(it.name().c_str()).second) return true;
  }
  return false;
}

void CheckModule(const Json::Value& module, const VBase::Value& settings) {
  if (!module.isObject() || UsableSettings(module) == 0) {
    check(settings.isNull());
    return;
  }
  check(settings.isObject());
  check(settings.Size() <= UsableSettings(module));
  if (NamesCollideWhenCut(module)) return;
  check(settings.Size() == UsableSettings(module));
  for (Json::Value::const_iterator it = module.begin(); it != module.end(); ++it) {
    const Json::Value& setting = *it;
    const VBase::Value& kept = settings[it.name().c_str()];
    if (setting.type() == Json::stringValue) {
      // The text up to a zero byte: values hold C texts.
      check(kept.isString());
      check(std::strcmp(kept.asCString(), setting.asString().c_str()) == 0);
    } else if ((setting.type() == Json::intValue || setting.type() == Json::uintValue) &&
               setting.isInt()) {
      check(kept.isInt());
      check(kept.asInt32() == setting.asInt());
    } else {
      check(kept.isNull());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (VPlatform::SetDebugSink(&Quiet), true);
  (void)quiet;
  VBase::Value parsed;
  int32_t ruleId = -1;
  const bool ok = Vorna::ConfigureImpl::_ParseJsonObject(reinterpret_cast<const char*>(data), size,
                                                         &parsed, &ruleId);
  if (!ok) return 0;
  // Looked up read-only, so that no lookup adds a member.
  const VBase::Value& result = parsed;

  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  const char* text = reinterpret_cast<const char*>(data);
  // The parser accepted these bytes, so JsonCpp reads them again without throwing.
  check(reader->parse(text, text + size, &root, &errors) && root.isObject());
  check(root.get("ret", 0).asInt() == 0);
  const Json::Value bizData = root.get("biz_data", Json::Value());
  const Json::Value merged =
      bizData.isObject() ? bizData.get("merged_cfg", Json::Value()) : Json::Value();
  check(ruleId == (bizData.isObject() ? bizData.get("rule_id", 0).asInt() : 0));
  if (!merged.isObject() || merged.empty()) {
    check(result.isNull());
    return 0;
  }
  check(result.isObject());
  if (NamesCollideWhenCut(merged)) return 0;
  check(result.Size() == static_cast<int>(merged.size()));
  for (Json::Value::const_iterator it = merged.begin(); it != merged.end(); ++it) {
    CheckModule(*it, result[it.name().c_str()]);
  }
  return 0;
}

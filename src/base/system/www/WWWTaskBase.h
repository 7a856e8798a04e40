#pragma once

#include <map>
#include <string>

#include "base/system/www/WWWTask.h"

namespace VBase {

// The part every task shares: the URL and the request headers (one value per name, ordered by
// name in byte order). Every task is in the process-wide live-task set from its construction to
// its destruction.
class WWWTaskBase : public virtual WWWTask {
 public:
  using HeaderMap = std::map<std::string, std::string>;

  // url may be null (no URL yet).
  explicit WWWTaskBase(const char* url);
  ~WWWTaskBase() override;
  WWWTaskBase(const WWWTaskBase&) = delete;
  WWWTaskBase& operator=(const WWWTaskBase&) = delete;

  void SetHeader(const char* key, const char* value) override;
  void SetUrl(const char* url) override;
  const char* GetUrl() override;

  // True when task is not in the live-task set: it has been destroyed or never existed.
  static bool IsObjectRelease(WWWTaskBase* task);

 protected:
  const std::string& Url() const { return m_url; }
  const HeaderMap& Headers() const { return m_headers; }

 private:
  std::string m_url;
  HeaderMap m_headers;
};

}  // namespace VBase

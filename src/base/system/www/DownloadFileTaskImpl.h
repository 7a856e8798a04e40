#pragma once

#include <string>

#include "base/system/CriticalSection.h"
#include "base/system/www/WWWTaskBase.h"

namespace VBase {

// The download task of this platform: it keeps its URL, target path and listener but transfers
// nothing and never calls the listener.
class DownloadFileTaskImpl : public WWWTaskBase, public DownloadFileTask {
 public:
  DownloadFileTaskImpl(const char* url, const char* filePath);
  ~DownloadFileTaskImpl() override;

  void Start() override;
  void Stop() override;
  void SetListener(void* listener) override;
  void RemoveListener() override;
  const char* GetFilePath() override;
  void Reset() override;

 private:
  std::string m_filePath;
  void* m_listener;
  CCriticalSection m_lock;
};

}  // namespace VBase

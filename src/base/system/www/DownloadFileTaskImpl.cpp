#include "base/system/www/DownloadFileTaskImpl.h"

namespace VBase {

// This platform has no download service, so there is nothing to set up or clean up.
DownloadFileTaskImpl::DownloadFileTaskImpl(const char* url, const char* filePath)
    : WWWTaskBase(url), m_filePath(filePath != nullptr ? filePath : ""), m_listener(nullptr) {}

DownloadFileTaskImpl::~DownloadFileTaskImpl() = default;

void DownloadFileTaskImpl::Start() {}

void DownloadFileTaskImpl::Stop() {}

void DownloadFileTaskImpl::SetListener(void* listener) {
  CScopedLock lock(&m_lock);
  m_listener = listener;
}

void DownloadFileTaskImpl::RemoveListener() {
  CScopedLock lock(&m_lock);
  m_listener = nullptr;
}

const char* DownloadFileTaskImpl::GetFilePath() { return m_filePath.c_str(); }

void DownloadFileTaskImpl::Reset() {}

}  // namespace VBase

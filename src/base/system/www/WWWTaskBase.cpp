/*
 * Holds a task's URL and headers, and records its address in a process-wide set from construction
 * to destruction. The set has its own lock; the URL and headers are changed here without one.
 */
#include "base/system/www/WWWTaskBase.h"

#include <set>

#include "base/storage/log/Log.h"
#include "base/system/CriticalSection.h"

namespace VBase {

namespace {

// The live-task set. A heap object that is never deleted: tasks may be destroyed while the
// process exits, after function-local statics are gone.
struct LiveTaskSet {
  CCriticalSection lock;
  std::set<const WWWTaskBase*> tasks;
};

LiveTaskSet* GetLiveTaskSet() {
  static LiveTaskSet* const set = new LiveTaskSet();
  return set;
}

}  // namespace

WWWTaskBase::WWWTaskBase(const char* url) {
  if (url != nullptr) {
    m_url = url;
  }
  WriteLog(kLogDebug, __FILE__, __LINE__, "VBase::WWWTaskBase::WWWTaskBase", "WWWTask %p",
           static_cast<void*>(this));
  LiveTaskSet* live = GetLiveTaskSet();
  CScopedLock lock(&live->lock);
  live->tasks.insert(this);
}

// Runs after the derived destructors, so a task still counts as live while its derived part is
// being torn down.
WWWTaskBase::~WWWTaskBase() {
  LiveTaskSet* live = GetLiveTaskSet();
  CScopedLock lock(&live->lock);
  live->tasks.erase(this);
}

void WWWTaskBase::SetHeader(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) {
    return;
  }
  m_headers[key] = value;
}

void WWWTaskBase::SetUrl(const char* url) {
  if (url == nullptr) {
    return;
  }
  m_url = url;
}

const char* WWWTaskBase::GetUrl() { return m_url.c_str(); }

// Compares the address without reading through it, so a pointer to a destroyed task may be passed.
// The answer holds only while the lock is held.
bool WWWTaskBase::IsObjectRelease(WWWTaskBase* task) {
  WriteLog(kLogDebug, __FILE__, __LINE__, "VBase::WWWTaskBase::IsObjectRelease",
           "WWWTask::IsObjectRelease %p", static_cast<void*>(task));
  LiveTaskSet* live = GetLiveTaskSet();
  CScopedLock lock(&live->lock);
  return live->tasks.find(task) == live->tasks.end();
}

}  // namespace VBase

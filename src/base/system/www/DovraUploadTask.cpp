/*
 * Copies the strings it is given, so callers may free theirs, while the context stays a bare
 * pointer.
 */
#include "base/system/www/DovraUploadTask.h"

DovraUploadTaskImpl::DovraUploadTaskImpl() : m_context(nullptr) {}

DovraUploadTaskImpl::~DovraUploadTaskImpl() = default;

void DovraUploadTaskImpl::SetSourceAndTarget(const char* source, const char* target,
                                             const char* /*options*/) {
  m_source = source != nullptr ? source : "";
  m_target = target != nullptr ? target : "";
}

// Points into the member string: the next SetSourceAndTarget or the task's destruction ends its
// validity.
const char* DovraUploadTaskImpl::GetSource() { return m_source.c_str(); }

const char* DovraUploadTaskImpl::GetTarget() { return m_target.c_str(); }

void DovraUploadTaskImpl::SetExtra(const char* text) { m_extra = text != nullptr ? text : ""; }

void DovraUploadTaskImpl::SetContext(void* context) { m_context = context; }

#include "base/system/www/DataTaskImpl.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "base/storage/log/Log.h"
#include "base/system/www/CrackedUrl.h"
#include "base/system/www/HttpTransport.h"

namespace VBase {

namespace {

constexpr const char* kThreadProcFunction = "VBase::DataTaskImpl::OnThreadProc";

}  // namespace

DataTaskImpl::DataTaskImpl(const char* url) : WWWTaskBase(url), m_shared(new Shared()) {}

DataTaskImpl::~DataTaskImpl() {
  WriteLog(kLogInfo, __FILE__, __LINE__, "VBase::DataTaskImpl::~DataTaskImpl", "~DataTaskImpl");
  m_shared->abort.store(true);
  {
    // Waits for a listener call under way on another thread.
    CScopedLock lock(&m_shared->lock);
    m_shared->listener = nullptr;
  }
  if (m_worker.joinable()) {
    if (m_worker.get_id() == std::this_thread::get_id()) {
      // Destroyed from inside its own listener: the worker holds the shared state and ends by
      // itself once the listener returns.
      m_worker.detach();
    } else {
      m_worker.join();
    }
  }
}

uintptr_t DataTaskImpl::Get() {
  std::lock_guard<std::mutex> state(m_shared->stateMutex);
  if (m_shared->running) {
    WriteLog(kLogInfo, __FILE__, __LINE__, "VBase::DataTaskImpl::Get", "DataTask is Requesting");
    return 0;
  }
  Request request;
  request.post = false;
  return Start("VBase::DataTaskImpl::Get", std::move(request));
}

uintptr_t DataTaskImpl::Post(const char* data, int64_t length) {
  std::lock_guard<std::mutex> state(m_shared->stateMutex);
  if (m_shared->running) {
    WriteLog(kLogInfo, __FILE__, __LINE__, "VBase::DataTaskImpl::Post", "DataTask is Requesting");
    return 0;
  }
  if (data == nullptr || length < 0) {
    WriteLog(kLogInfo, __FILE__, __LINE__, "VBase::DataTaskImpl::Post",
             "DataTaskImpl::Post param invalid!");
    return 0;
  }
  Request request;
  // Exactly the caller's bytes, zero bytes included. A POST of no bytes is sent as a GET.
  request.body.assign(data, static_cast<size_t>(length));
  request.post = length != 0;
  return Start("VBase::DataTaskImpl::Post", std::move(request));
}

// Called with stateMutex held and the running flag clear.
uintptr_t DataTaskImpl::Start(const char* function, Request request) {
  request.url = Url();
  request.headers = Headers();
  if (m_worker.joinable()) {
    // The running flag is clear, so the previous worker has left its listener call and is
    // ending.
    if (m_worker.get_id() == std::this_thread::get_id()) {
      m_worker.detach();
    } else {
      m_worker.join();
    }
  }
  m_shared->running = true;
  try {
    m_worker = std::thread(&DataTaskImpl::OnThreadProc, m_shared, static_cast<DataTask*>(this),
                           std::move(request));
  } catch (const std::system_error& error) {
    // No worker: nothing would ever clear the flag, so the task stays usable only if we do.
    m_shared->running = false;
    WriteLog(kLogError, __FILE__, __LINE__, function, "DataTask worker not started: %s",
             error.what());
    return 0;
  }
  return static_cast<uintptr_t>(m_worker.native_handle());
}

void DataTaskImpl::SetListener(Listener* listener) {
  CScopedLock lock(&m_shared->lock);
  m_shared->listener = listener;
}

void DataTaskImpl::RemoveListener() {
  CScopedLock lock(&m_shared->lock);
  m_shared->listener = nullptr;
}

void DataTaskImpl::Reset() {}

void DataTaskImpl::OnThreadProc(std::shared_ptr<Shared> shared, DataTask* task, Request request) {
  pthread_setname_np(pthread_self(), "VBaseDataTask");
  HttpResult result;
  CrackedUrl cracked;
  if (!cracked.SetUrl(request.url.c_str())) {
    result.error = kWWWTaskInvalidUrl;
  } else {
    result = PerformHttpsRequest(cracked, request.headers, request.post, request.body,
                                 shared->abort, kThreadProcFunction);
  }
  NotifyFinished(shared.get(), task, result.error, result.httpStatus, result.body);
}

void DataTaskImpl::NotifyFinished(Shared* shared, DataTask* task, int32_t error, int32_t httpStatus,
                                  const std::string& body) {
  CScopedLock lock(&shared->lock);
  if (shared->listener != nullptr) {
    if (error == kWWWTaskOk) {
      shared->listener->OnDataTaskFinished(task, error, httpStatus, body.data(), body.size());
    } else {
      shared->listener->OnDataTaskFinished(task, error, 0, nullptr, 0);
    }
  }
  std::lock_guard<std::mutex> state(shared->stateMutex);
  shared->running = false;
}

}  // namespace VBase

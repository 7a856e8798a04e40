#pragma once

#include <cstdint>

namespace VBase {

// The common interface of every HTTP task. Tasks are reached through VBase::WWW and destroyed
// through this virtual destructor. Texts are narrow, zero-terminated byte texts; GetUrl returns
// a pointer into the task's own copy, valid until the URL changes or the task is destroyed.
class WWWTask {
 public:
  virtual ~WWWTask() = default;
  // Sets (or replaces) the value of one request header; ignored when either text is null.
  virtual void SetHeader(const char* key, const char* value) = 0;
  // Replaces the URL; null is ignored.
  virtual void SetUrl(const char* url) = 0;
  virtual const char* GetUrl() = 0;
  virtual void Reset() = 0;
};

// One GET or POST at a time, performed on a worker thread of the task's own; the listener hears
// the outcome on that thread.
class DataTask : public virtual WWWTask {
 public:
  class Listener {
   public:
    // error: 0 on success, otherwise a task error code (WWWTaskError). On success httpStatus is
    // the response's status (any status, 4xx and 5xx included) and data/length the whole body,
    // valid only during the call; on failure status 0, no data and length 0. Called on the
    // worker thread with the task's lock held.
    virtual void OnDataTaskFinished(DataTask* task, int32_t error, int32_t httpStatus,
                                    const char* data, uint64_t length) = 0;

   protected:
    ~Listener() = default;
  };

  // Start a request; each returns the worker thread's handle, or 0 when refused (a request is
  // already under way, or bad arguments). A refused call never reaches the listener.
  virtual uintptr_t Get() = 0;
  // Sends exactly length bytes of data as the body; length 0 is sent as a GET.
  virtual uintptr_t Post(const char* data, int64_t length) = 0;
  virtual void SetListener(Listener* listener) = 0;
  // Once this returns, no call to the old listener is under way or follows.
  virtual void RemoveListener() = 0;
};

// Task error codes handed to DataTask::Listener.
enum WWWTaskError : int32_t {
  kWWWTaskOk = 0,
  kWWWTaskFailed = 1,         // any other failure (TLS, reset, a body cut short ...)
  kWWWTaskTimedOut = 2,       // the peer stayed silent longer than the time-out
  kWWWTaskHostNotFound = 3,   // the host name could not be resolved
  kWWWTaskInvalidUrl = 4,     // the URL could not be parsed
  kWWWTaskCannotConnect = 5,  // the connection could not be made
};

// A file download. This platform transfers nothing: Start and Stop do nothing and the listener
// (an opaque pointer) is never called.
class DownloadFileTask : public virtual WWWTask {
 public:
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SetListener(void* listener) = 0;
  virtual void RemoveListener() = 0;
  virtual const char* GetFilePath() = 0;
};

}  // namespace VBase

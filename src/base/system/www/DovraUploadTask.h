#pragma once

#include <string>

// An upload to the object store. This platform transfers nothing: the task only keeps what it
// is given. Deleted through its virtual destructor.
class DovraCUploadTask {
 public:
  virtual ~DovraCUploadTask() = default;
  // Keeps source and target (null counts as empty); options are not used.
  virtual void SetSourceAndTarget(const char* source, const char* target, const char* options) = 0;
  virtual const char* GetSource() = 0;
  virtual const char* GetTarget() = 0;
  virtual void SetExtra(const char* text) = 0;
  virtual void SetContext(void* context) = 0;
};

class DovraUploadTaskImpl : public DovraCUploadTask {
 public:
  DovraUploadTaskImpl();
  ~DovraUploadTaskImpl() override;

  void SetSourceAndTarget(const char* source, const char* target, const char* options) override;
  const char* GetSource() override;
  const char* GetTarget() override;
  void SetExtra(const char* text) override;
  void SetContext(void* context) override;

 private:
  std::string m_source;
  std::string m_target;
  std::string m_extra;
  void* m_context;
};

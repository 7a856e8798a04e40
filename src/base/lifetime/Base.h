#pragma once

namespace VBase {

// The base library's root object and its teardown.
class IBase {
 public:
  // The root object, made on first use. Nothing in the SDK asks for it.
  static IBase* GetInstance();

  // Tears the base library down, in this order: runs the at-release list (singletons such as
  // the operation queue, the network-state service and the configuration free themselves),
  // frees the manual selector queue (its records are dropped unperformed), destroys the
  // platform objects and their managers, clears the ten host callbacks, frees the
  // application-event hub, and deletes the root object when it exists. The logger, the window
  // queue and its dispatch port stay. Runs once no other thread uses the library; afterwards
  // every freed singleton is made afresh on its next use.
  static void Release();

  // Releases the common information.
  virtual ~IBase();

 protected:
  IBase() = default;

 private:
  IBase(const IBase&) = delete;
  IBase& operator=(const IBase&) = delete;
};

}  // namespace VBase

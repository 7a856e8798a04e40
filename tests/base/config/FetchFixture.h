#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "base/configure/remote/Configure.h"
#include "base/configure/remote/ConfigureImpl.h"

namespace config_test {

// Remembers every key list it is handed.
class RecordingObserver : public Vorna::ConfigureObserver {
 public:
  void OnConfigUpdate(Vorna::IStringIterator* keys) override;
  // Waits until at least count calls arrived.
  bool WaitForCalls(size_t count, std::chrono::milliseconds timeout);
  std::vector<std::vector<std::string>> Calls();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::vector<std::string>> m_calls;
};

// One certificate and one configuration stand-in for the whole suite, reached at
// https://localhost (port 443 is routed to the stand-in's port).
class FetchTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
  void TearDown() override;

  // A store file of its own in the working directory, holding the service URL and whatever
  // the settings give ("section", "key", "value" triples).
  std::string MakeStore(const std::string& name,
                        const std::vector<std::vector<std::string>>& settings = {});
  // A fetcher over that store with real HTTP tasks.
  std::unique_ptr<Vorna::ConfigureImpl> MakeFetcher(const std::string& storePath);

  static ConfigPeer* Peer();
  static const std::string& CertPath();
};

constexpr std::chrono::seconds kWait(30);

}  // namespace config_test

/*
 * Runs one local HTTPS peer for the whole suite and points the process-wide WWW transport at it,
 * so fetchers built here go through the real request code. SetUpTestSuite has to create the shared
 * state before SetUp reads its certificate and port. Because the peer outlives a single test,
 * SetUp resets its answer and drains its requests each time.
 */
#include "FetchFixture.h"

#include "base/storage/bundle/Bundle.h"
#include "base/system/www/HttpTransport.h"
#include "base/system/www/WWW.h"

namespace config_test {

namespace {

struct SuiteState {
  std::string cert;
  std::string key;
  ConfigPeer peer;
};

SuiteState* g_suite = nullptr;

}  // namespace

void RecordingObserver::OnConfigUpdate(Vorna::IStringIterator* keys) {
  std::vector<std::string> names;
  // Bounded: a broken iterator must not hang the test.
  for (int i = 0; i < 1000 && !keys->IsEnd(); ++i) {
    const char* name = keys->Next();
    if (name == nullptr) break;
    names.emplace_back(name);
  }
  EXPECT_TRUE(keys->IsEnd());
  // Reading past the end must keep giving null, also for an empty key list.
  EXPECT_EQ(keys->Next(), nullptr);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(names);
  }
  m_cv.notify_all();
}

bool RecordingObserver::WaitForCalls(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate is tested before the first wait, so calls that arrived earlier count; false
  // means the timeout passed with too few.
  return m_cv.wait_for(lock, timeout, [&] { return m_calls.size() >= count; });
}

std::vector<std::vector<std::string>> RecordingObserver::Calls() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

void FetchTest::SetUpTestSuite() {
  if (g_suite != nullptr) return;
  g_suite = new SuiteState();
  ASSERT_TRUE(MakeCertificate(&g_suite->cert, &g_suite->key));
  ASSERT_TRUE(g_suite->peer.Start(g_suite->cert, g_suite->key));
}

void FetchTest::TearDownTestSuite() {
  delete g_suite;
  g_suite = nullptr;
  // Default options drop the route to the peer just deleted.
  VBase::SetWWWTransportOptions(VBase::WWWTransportOptions());
}

void FetchTest::SetUp() {
  ASSERT_NE(g_suite, nullptr);
  ASSERT_GT(g_suite->peer.Port(), 0);
  VBase::WWWTransportOptions options;
  options.caFile = g_suite->cert;
  options.routes.push_back({"localhost", 443, "127.0.0.1", g_suite->peer.Port()});
  options.timeoutMs = 20000;
  VBase::SetWWWTransportOptions(options);
  // Until a test sets its own answer, a fetch fails in transport instead of getting the previous
  // test's answer.
  g_suite->peer.SetAnswer("!drop");
  g_suite->peer.DrainRequests();
}

void FetchTest::TearDown() { g_suite->peer.DrainRequests(); }

std::string FetchTest::MakeStore(const std::string& name,
                                 const std::vector<std::vector<std::string>>& settings) {
  const std::string path = WorkingDirectory() + "/" + name + ".config";
  VBase::BundleImpl store(path.c_str());
  // Tests reuse a name within a loop, so settings left in the file must go first.
  store.Clear();
  store.SetString("VornaCore", "RemoteConfigUrl", "https://localhost");
  for (const std::vector<std::string>& setting : settings) {
    EXPECT_EQ(setting.size(), 3u);
    // EXPECT_EQ does not stop the loop; this keeps a short entry from being indexed out of range.
    if (setting.size() == 3) {
      store.SetString(setting[0].c_str(), setting[1].c_str(), setting[2].c_str());
    }
  }
  return path;
}

std::unique_ptr<Vorna::ConfigureImpl> FetchTest::MakeFetcher(const std::string& storePath) {
  return std::unique_ptr<Vorna::ConfigureImpl>(
      new Vorna::ConfigureImpl(storePath.c_str(), &VBase::WWW::Request,
                               [](VBase::DataTask* task) { VBase::WWW::Destroy(task); }));
}

ConfigPeer* FetchTest::Peer() { return &g_suite->peer; }
const std::string& FetchTest::CertPath() { return g_suite->cert; }

}  // namespace config_test

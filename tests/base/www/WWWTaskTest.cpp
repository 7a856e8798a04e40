// The task objects themselves: creation, texts, the live-task set, the tasks that transfer
// nothing, URL splitting and the refusals that never start a request.
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "RecordingListener.h"
#include "base/system/www/CrackedUrl.h"
#include "base/system/www/DataTaskImpl.h"
#include "base/system/www/WWW.h"
#include "base/system/www/WWWTaskBase.h"

namespace {

using VBase::CrackedUrl;
using VBase::DataTask;
using VBase::WWW;
using www_test::LogCapture;
using www_test::RecordingListener;

// A null in either argument of DownloadFile is enough to get a null task back. The two Destroy
// calls pass when they simply return. The casts give the null a static type, so both the data task
// and the download task forms of the call are exercised.
TEST(WWWTest, NullArgumentsGiveNoTask) {
  EXPECT_EQ(WWW::Request(nullptr), nullptr);
  EXPECT_EQ(WWW::DownloadFile(nullptr, "/tmp/x"), nullptr);
  EXPECT_EQ(WWW::DownloadFile("https://localhost/x", nullptr), nullptr);
  WWW::Destroy(static_cast<DataTask*>(nullptr));
  WWW::Destroy(static_cast<VBase::DownloadFileTask*>(nullptr));
}

// SetUrl(nullptr) keeps the text that is there instead of clearing it, and Reset leaves the URL
// alone too, so a task can be reset and started again without setting its URL a second time.
TEST(WWWTest, UrlIsKeptAndReplacedButNeverByNull) {
  DataTask* task = WWW::Request("https://localhost/first");
  ASSERT_NE(task, nullptr);
  EXPECT_STREQ(task->GetUrl(), "https://localhost/first");
  task->SetUrl(nullptr);
  EXPECT_STREQ(task->GetUrl(), "https://localhost/first");
  task->SetUrl("https://localhost/second");
  EXPECT_STREQ(task->GetUrl(), "https://localhost/second");
  task->Reset();
  EXPECT_STREQ(task->GetUrl(), "https://localhost/second");
  WWW::Destroy(task);
}

TEST(WWWTest, LiveTaskSetFollowsConstructionAndDestruction) {
  VBase::DataTaskImpl* task = new VBase::DataTaskImpl("https://localhost/");
  // The base pointer is taken while the object lives, because the conversion from a derived
  // pointer is not valid on a destroyed object. After Destroy it serves only as an address to look
  // up.
  VBase::WWWTaskBase* base = task;
  EXPECT_FALSE(VBase::WWWTaskBase::IsObjectRelease(base));
  WWW::Destroy(static_cast<DataTask*>(task));
  EXPECT_TRUE(VBase::WWWTaskBase::IsObjectRelease(base));
  // An address that never belonged to a task counts as released. The lookup must therefore compare
  // addresses and not read through the pointer: here it leads to a plain int, and after Destroy it
  // leads to freed memory.
  int unrelated = 0;
  EXPECT_TRUE(
      VBase::WWWTaskBase::IsObjectRelease(reinterpret_cast<VBase::WWWTaskBase*>(&unrelated)));
}

TEST(WWWTest, DownloadTaskKeepsItsTextsAndTransfersNothing) {
  VBase::DownloadFileTask* task = WWW::DownloadFile("https://localhost/file", "/tmp/target.bin");
  ASSERT_NE(task, nullptr);
  EXPECT_STREQ(task->GetFilePath(), "/tmp/target.bin");
  EXPECT_STREQ(task->GetUrl(), "https://localhost/file");
  // The listener is just the address of an int. Start, Stop and Reset must not write through it,
  // so the value is still 0 at the end.
  int listener = 0;
  task->SetListener(&listener);
  task->Start();
  task->Stop();
  task->RemoveListener();
  task->Reset();
  EXPECT_EQ(listener, 0);
  WWW::Destroy(task);
}

TEST(WWWTest, UploadTaskKeepsWhatItIsGiven) {
  DovraCUploadTask* task = WWW::GetDovraUploadTask();
  ASSERT_NE(task, nullptr);
  EXPECT_STREQ(task->GetSource(), "");
  EXPECT_STREQ(task->GetTarget(), "");
  // The first two texts can be read back through getters, the third cannot. Passing null later
  // does not keep the old text as DataTask::SetUrl does: the source becomes an empty string.
  task->SetSourceAndTarget("/data/in.bin", "bucket/out.bin", "ignored");
  task->SetExtra("extra");
  int context = 0;
  task->SetContext(&context);
  EXPECT_STREQ(task->GetSource(), "/data/in.bin");
  EXPECT_STREQ(task->GetTarget(), "bucket/out.bin");
  task->SetSourceAndTarget(nullptr, nullptr, nullptr);
  EXPECT_STREQ(task->GetSource(), "");
  // The upload task is released with plain delete by its owner, unlike the data and download
  // tasks, which go back through WWW::Destroy.
  delete task;
}

TEST(DataTaskRefusalTest, PostWithoutBodyOrWithNegativeLengthIsRefused) {
  // The capture must be constructed before the first Post, since LogCapture::Count reads the
  // newest living capture and sees only lines that arrived during its life.
  LogCapture log;
  RecordingListener listener;
  DataTask* task = WWW::Request("https://localhost/");
  task->SetListener(&listener);
  EXPECT_EQ(task->Post(nullptr, 4), 0u);
  // A null body is refused even with length 0, so an empty body needs a non-null pointer. Each of
  // the three refusals returns 0 and logs one line, which gives the count of 3 below.
  EXPECT_EQ(task->Post(nullptr, 0), 0u);
  EXPECT_EQ(task->Post("abc", -1), 0u);
  EXPECT_EQ(LogCapture::Count("DataTaskImpl::Post param invalid!"), 3u);
  // Destroying joins any worker, so a call that a refused Post had started would be seen.
  WWW::Destroy(task);
  EXPECT_TRUE(listener.Calls().empty());
}

TEST(DataTaskRefusalTest, UrlThatCannotBeSplitFailsWithInvalidUrl) {
  const char* const urls[] = {"", "not a url", "https://", "://localhost/x", "https://local host/"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    // A new capture and a new listener for each URL keep the counts separate: the one log line and
    // the first call belong to this URL alone.
    LogCapture log;
    RecordingListener listener;
    DataTask* task = WWW::Request(url);
    task->SetListener(&listener);
    // Get still returns a nonzero value for a URL that cannot be split. The failure is reported
    // through the listener, so callers cannot take the return value as proof that the URL was
    // good.
    EXPECT_NE(task->Get(), 0u);
    ASSERT_TRUE(listener.WaitForCalls(1));
    const RecordingListener::Call call = listener.Calls()[0];
    EXPECT_EQ(call.task, task);
    EXPECT_EQ(call.error, VBase::kWWWTaskInvalidUrl);
    EXPECT_EQ(call.httpStatus, 0);
    // hasData records whether the pointer was non-null. It is checked apart from the length
    // because a null body and an empty one would both show length 0.
    EXPECT_FALSE(call.hasData);
    EXPECT_EQ(call.length, 0u);
    EXPECT_EQ(LogCapture::Count("Error:InternetCrackUrl failed!"), 1u);
    WWW::Destroy(task);
  }
}

TEST(DataTaskRefusalTest, HeaderWithLineBreakIsNeverSent) {
  // Nothing listens on localhost:443 here: a request that went out would fail to connect (5).
  const char* const values[][2] = {
      {"X-Name", "a\r\nInjected: 1"}, {"X-Name", "a\nb"}, {"X-Bad\r\nName", "v"}};
  for (const auto& header : values) {
    // The trace shows the header value, so the third case, whose line break is in the name,
    // appears as "v".
    SCOPED_TRACE(header[1]);
    LogCapture log;
    RecordingListener listener;
    DataTask* task = WWW::Request("https://localhost/");
    task->SetHeader(header[0], header[1]);
    task->SetListener(&listener);
    ASSERT_NE(task->Get(), 0u);
    ASSERT_TRUE(listener.WaitForCalls(1));
    EXPECT_EQ(listener.Calls()[0].error, VBase::kWWWTaskFailed);
    // The log line proves that the task stopped while adding the header, before a connection was
    // tried.
    EXPECT_EQ(LogCapture::Count("HttpAddRequestHeaders failed"), 1u);
    WWW::Destroy(task);
  }
}

struct CrackCase {
  const char* url;
  int32_t scheme;
  const char* host;
  int32_t port;
  const char* path;
  const char* extra;
};

TEST(CrackedUrlTest, SplitsUrlsAsWritten) {
  // The parts keep their spelling: host case, percent escapes and dot segments stay as given,
  // while the scheme is matched without regard to case. A missing port becomes 443, 80 or 21 by
  // scheme, and a missing path becomes "/". User info and fragment are dropped, IPv6 brackets stay
  // with the host, and an unfamiliar scheme still splits but reports kSchemeUnknown.
  const CrackCase cases[] = {
      {"https://example.com/a/b?x=1&y=2", CrackedUrl::kSchemeHttps, "example.com", 443, "/a/b",
       "?x=1&y=2"},
      {"http://example.com", CrackedUrl::kSchemeHttp, "example.com", 80, "/", ""},
      {"http://example.com:8080/p", CrackedUrl::kSchemeHttp, "example.com", 8080, "/p", ""},
      {"HTTPS://Example.com:9/%41%20b?q=%2F#frag", CrackedUrl::kSchemeHttps, "Example.com", 9,
       "/%41%20b", "?q=%2F"},
      {"https://h/./a/../b", CrackedUrl::kSchemeHttps, "h", 443, "/./a/../b", ""},
      {"https://user:secret@h/p", CrackedUrl::kSchemeHttps, "h", 443, "/p", ""},
      {"https://[::1]:8443/v6", CrackedUrl::kSchemeHttps, "[::1]", 8443, "/v6", ""},
      {"ftp://files.example/f", CrackedUrl::kSchemeFtp, "files.example", 21, "/f", ""},
      {"gopher2://g.example:70/x", CrackedUrl::kSchemeUnknown, "g.example", 70, "/x", ""},
  };
  for (const CrackCase& c : cases) {
    SCOPED_TRACE(c.url);
    CrackedUrl cracked;
    ASSERT_TRUE(cracked.SetUrl(c.url));
    EXPECT_EQ(cracked.GetScheme(), c.scheme);
    EXPECT_EQ(cracked.GetHostName(), c.host);
    EXPECT_EQ(cracked.GetPort(), c.port);
    EXPECT_EQ(cracked.GetUrlPath(), c.path);
    EXPECT_EQ(cracked.GetExtraInfo(), c.extra);
    // The request target is path plus query, for example "/%41%20b?q=%2F" for the URL that ends in
    // "#frag".
    EXPECT_EQ(cracked.GetRequestTarget(), std::string(c.path) + c.extra);
  }
}

TEST(CrackedUrlTest, FailedSplitLeavesNothingBehind) {
  LogCapture log;
  CrackedUrl cracked;
  // The object is filled first, with a port that is not a default, so that the checks below show
  // the failed call clearing old parts rather than finding them never set.
  ASSERT_TRUE(cracked.SetUrl("https://example.com:8443/a?b"));
  EXPECT_FALSE(cracked.SetUrl("no scheme here"));
  EXPECT_EQ(cracked.GetScheme(), CrackedUrl::kSchemeUnknown);
  EXPECT_EQ(cracked.GetHostName(), "");
  EXPECT_EQ(cracked.GetPort(), 0);
  EXPECT_EQ(cracked.GetRequestTarget(), "");
  EXPECT_FALSE(cracked.SetUrl(nullptr));
  // The null URL is logged like the malformed one, hence two lines; the successful split adds
  // none.
  EXPECT_EQ(LogCapture::Count("Error:InternetCrackUrl failed!"), 2u);
}

}  // namespace

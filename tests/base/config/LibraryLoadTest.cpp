#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"

#ifndef VORNA_SHARED_LIBRARY_PATH
#error "VORNA_SHARED_LIBRARY_PATH names the shared library under test"
#endif

namespace config_test {
namespace {

time_t RealTimeSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<time_t>(now.tv_sec);
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Changes into a new folder for the life of the object.
class FreshDirectory {
 public:
  explicit FreshDirectory(const std::string& name) : m_previous(WorkingDirectory()) {
    m_path = m_previous + "/" + name;
    mkdir(m_path.c_str(), 0700);
    m_entered = chdir(m_path.c_str()) == 0;
  }
  ~FreshDirectory() {
    if (chdir(m_previous.c_str()) != 0) ADD_FAILURE() << "cannot return to " << m_previous;
  }
  FreshDirectory(const FreshDirectory&) = delete;
  FreshDirectory& operator=(const FreshDirectory&) = delete;

  bool Entered() const { return m_entered; }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_previous;
  std::string m_path;
  bool m_entered = false;
};

// Loading the shared library in a fresh working directory starts the base library there: the
// cache folder and the configuration object exist at once, the first log line makes the hourly
// log file, and the configuration's exported reads answer with their defaults.
TEST(LibraryLoadTest, LoadingStartsTheBaseLibraryInTheWorkingDirectory) {
  FreshDirectory dir("load-here");
  ASSERT_TRUE(dir.Entered());
  ASSERT_FALSE(IsFolder(dir.Path() + "/Cache"));

  // Never closed: the library's detached threads may still run.
  void* library = dlopen(VORNA_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_TRUE(IsFolder(dir.Path() + "/Cache"));

  using GetIntFunction = int (*)(const char*, int);
  using GetStringFunction = bool (*)(const char*, char*, int, const char*);
  using GetUuidFunction = bool (*)(char*, int);
  auto getInt = reinterpret_cast<GetIntFunction>(dlsym(library, "vbase_remoteconfig_GetInt"));
  auto getString =
      reinterpret_cast<GetStringFunction>(dlsym(library, "vbase_remoteconfig_GetString"));
  auto getUuid = reinterpret_cast<GetUuidFunction>(dlsym(library, "VBase_system_GetUUID"));
  ASSERT_NE(getInt, nullptr);
  ASSERT_NE(getString, nullptr);
  ASSERT_NE(getUuid, nullptr);
  EXPECT_NE(dlsym(library, "_ZN5Vorna9Configure11GetInstanceEv"), nullptr);
  EXPECT_NE(dlsym(library, "_ZN5VBase16VBaseInitializerC1EPKc"), nullptr);

  EXPECT_EQ(getInt("anything", 17), 17);
  char buffer[8] = "XXXXXXX";
  EXPECT_TRUE(getString("anything", buffer, sizeof(buffer), "dflt"));
  EXPECT_STREQ(buffer, "dflt");

  // The device identifier logs a line (to the log file, now that the logger is ready) and
  // keeps its file in the document folder.
  char uuid[64] = {0};
  // The real-time clock, which the loaded library's clock reads (libc's time() may lag it).
  const time_t before = RealTimeSeconds();
  ASSERT_TRUE(getUuid(uuid, sizeof(uuid)));
  const time_t after = RealTimeSeconds();
  EXPECT_TRUE(IsFolder(dir.Path() + "/Doc"));

  // One file per local hour: Cache/VornaSDKLog/Vorna/Vorna_YYYYMMDDHH.log.
  bool found = false;
  for (time_t moment : {before, after}) {
    struct tm local;
    localtime_r(&moment, &local);
    char name[64];
    strftime(name, sizeof(name), "Vorna_%Y%m%d%H.log", &local);
    const std::string text = ReadFile(dir.Path() + "/Cache/VornaSDKLog/Vorna/" + name);
    if (text.find("VBase_system_GetUUID") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << "no log file with the line in " << dir.Path();
}

}  // namespace
}  // namespace config_test

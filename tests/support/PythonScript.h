#pragma once

// Runs a reference script with Debian's /usr/bin/python3 (the python3-* packages it needs are
// Debian's, and another python3 earlier on PATH may lack them): the requests go to the script
// as a temporary file named in its first argument, the answers come back from its standard
// output.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace test_support {

// Writes content to a new file under /tmp; its path in *path. False when the file could not
// be made or written (a file that was made is removed again).
inline bool WriteTempFile(const std::string& content, std::string* path) {
  char name[] = "/tmp/vorna_python_XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return false;
  const bool written = ::write(fd, content.data(), content.size()) == ssize_t(content.size());
  ::close(fd);
  if (!written) {
    ::unlink(name);
    return false;
  }
  *path = name;
  return true;
}

// Runs the script on the request text; its standard output in *output. False, with the reason
// in *error, when the script could not be run or did not exit with 0.
inline bool RunPythonScript(const std::string& script, const std::string& requests,
                            std::string* output, std::string* error) {
  std::string requestPath;
  if (!WriteTempFile(requests, &requestPath)) {
    *error = "cannot write the request file";
    return false;
  }
  const std::string command = "/usr/bin/python3 '" + script + "' '" + requestPath + "'";
  output->clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ::unlink(requestPath.c_str());
    *error = "popen failed";
    return false;
  }
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output->append(buffer, got);
  const int status = ::pclose(pipe);
  ::unlink(requestPath.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error =
        script.substr(script.rfind('/') + 1) + " failed (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

}  // namespace test_support

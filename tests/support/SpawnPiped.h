#pragma once

// Starts a helper program for a test with its standard input and output on pipes, the way the
// Python-backed peers talk to their scripts.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace test_support {

// Runs argv[0] (a path) with argv. True with our ends of the pipes (the child's input and
// output) and the child's pid; on a failed spawn *pid is -1, on a failed pipe it is untouched.
inline bool SpawnPiped(const std::vector<std::string>& argv, pid_t* pid, int* toChild,
                       int* fromChild) {
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return false;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int spawned = posix_spawn(pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  if (spawned != 0) {
    *pid = -1;
    close(input[1]);
    close(output[0]);
    return false;
  }
  *toChild = input[1];
  *fromChild = output[0];
  return true;
}

}  // namespace test_support

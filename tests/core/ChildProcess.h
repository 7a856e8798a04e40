#pragma once

#include <string>
#include <utility>
#include <vector>

namespace core_test {

// Runs this test program again as a child process: only the tests matching filter (disabled
// tests included), in the working directory dir, with the extra environment variables. Waits
// up to timeoutSeconds and returns the child's exit status (0 when all its tests passed), or
// -1 when it could not be started, was killed or did not finish in time.
int RunSelf(const std::string& filter, const std::string& dir,
            const std::vector<std::pair<std::string, std::string>>& env, int timeoutSeconds = 120);

// Makes a fresh folder under the working directory and returns its absolute path.
std::string MakeFreshFolder(const std::string& prefix);

// The lines of a text file (none when it does not exist).
std::vector<std::string> ReadLines(const std::string& path);

}  // namespace core_test

// A stand-in for the report library. Every call is appended as one line to the file named by
// VORNA_FAKE_REPORT_LOG (nothing is written without it), so that a test can read back the
// arguments in order:
//   load | unload | init <gameId>|<extra>|<flags> | create <sourceId> <name>
//   int <key> <value> | str <key> <length> <bytes> | send | destroy
// An event named "refuse" is not created. Built with FAKE_REPORT_WITHOUT_DESTROY it lacks
// Fenn_Destroy_Event, as a broken library would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/report/FennApi.h"

namespace {

void Record(const std::string& line) {
  const char* path = getenv("VORNA_FAKE_REPORT_LOG");
  if (path == nullptr || path[0] == '\0') return;
  FILE* file = fopen(path, "a");
  if (file == nullptr) return;
  fwrite(line.data(), 1, line.size(), file);
  fputc('\n', file);
  fclose(file);
}

int SetInt(FennEvent*, int key, int value) {
  Record("int " + std::to_string(key) + " " + std::to_string(value));
  return 0;
}

int SetString(FennEvent*, int key, const char* bytes, int length) {
  std::string text = length > 0 && bytes != nullptr ? std::string(bytes, length) : "";
  Record("str " + std::to_string(key) + " " + std::to_string(length) + " " + text);
  return 0;
}

int Send(FennEvent*) {
  Record("send");
  return 0;
}

const FennEventOps kOps = {&SetInt, &SetString, &Send};

__attribute__((constructor)) void OnLoad() { Record("load"); }
__attribute__((destructor)) void OnUnload() { Record("unload"); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int Fenn_Initialize(const char* gameId, const char* extra,
                                                           int flags) {
  Record(std::string("init ") + (gameId != nullptr ? gameId : "(null)") + "|" +
         (extra != nullptr ? extra : "(null)") + "|" + std::to_string(flags));
  return 0;
}

__attribute__((visibility("default"))) FennEvent* Fenn_Create_Event(int sourceId,
                                                                    const char* name) {
  std::string text = name != nullptr ? name : "(null)";
  Record("create " + std::to_string(sourceId) + " " + text);
  if (text == "refuse") return nullptr;
  FennEvent* event = new FennEvent;
  event->ops = &kOps;
  return event;
}

#ifndef FAKE_REPORT_WITHOUT_DESTROY
__attribute__((visibility("default"))) void Fenn_Destroy_Event(FennEvent** event) {
  Record("destroy");
  if (event == nullptr) return;
  delete *event;
  *event = nullptr;
}
#endif

}  // extern "C"

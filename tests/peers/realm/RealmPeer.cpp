/*
 * Runs a Python HTTP(S) server as a child process and steers it over two pipes, one line of JSON
 * out and one line back. Launch spawns the child and takes the first line it prints as the port;
 * until that has succeeded, commands fail because there is no pipe to write to. Commands are built
 * as JSON, flattened by Compact and sent by Exchange, which holds the mutex until ReadLine has the
 * reply, so that callers on several threads cannot mix up their answers. Certificate creation and
 * the refusing port need no running server.
 */
#include "peers/realm/RealmPeer.h"

#include <fcntl.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

#include "support/SpawnPiped.h"

extern char** environ;

namespace realm_peer {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStartDeadline{30};
constexpr std::chrono::seconds kReplyDeadline{30};

// The build has to define REALM_SERVER_SCRIPT as a string literal, since it initializes a char
// array here.
const char kServerScript[] = REALM_SERVER_SCRIPT;

std::string WorkingDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
}

// Two lowercase digits per byte, so arbitrary bytes can travel inside JSON text. The loop variable
// is unsigned because a negative char would index before kDigits: byte 0xC3 gives 12 and 3, hence
// "c3".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses Hex and also takes uppercase digits. It stops at the first pair that is not hex and
// drops an odd last digit: "4a6" gives "J", "41zz42" gives "A".
std::string Unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) break;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// The empty indentation puts the whole value on one line. The pipe protocol depends on it, because
// a newline ends a command; newlines inside strings are escaped by the writer.
std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

bool Parse(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), value, &errors);
}

const char* PathName(RealmPath path) {
  switch (path) {
    case RealmPath::Auth:
      return "auth";
    case RealmPath::All:
      return "all";
    case RealmPath::Dir:
      return "dir";
  }
  // Reached only for a value outside the enumerators; having no default case lets the compiler
  // warn when a new path is not handled above.
  return "";
}

Json::Value StringList(const std::vector<std::string>& items) {
  Json::Value list(Json::arrayValue);
  for (const std::string& item : items) list.append(item);
  return list;
}

// The command form of an answer; false when a patch text is not a JSON object.
bool AnswerJson(const RealmAnswer& answer, Json::Value* out) {
  Json::Value value(Json::objectValue);
  // Zero means "not set", so the member is left out and the server picks the status itself.
  if (answer.status != 0) value["status"] = answer.status;
  // Keyed on the flag and not on the text, so an empty body can still be asked for: it is sent as
  // an empty body_hex.
  if (answer.rawBody) value["body_hex"] = Hex(answer.body);
  for (const auto& member :
       {std::make_pair("patch", &answer.patch), std::make_pair("data_patch", &answer.dataPatch)}) {
    // Empty text means no patch; it has to be skipped before Parse, which would reject it and fail
    // the whole answer.
    if (member.second->empty()) continue;
    Json::Value patch;
    if (!Parse(*member.second, &patch) || !patch.isObject()) return false;
    value[member.first] = patch;
  }
  if (!answer.omit.empty()) value["omit"] = StringList(answer.omit);
  if (!answer.dataOmit.empty()) value["data_omit"] = StringList(answer.dataOmit);
  if (!answer.fault.empty()) value["fault"] = answer.fault;
  // The size goes along with this one fault; with others it is ignored, even if the caller set it.
  if (answer.fault == "oversize") {
    value["size"] = static_cast<Json::UInt64>(answer.size);
  }
  if (answer.chunked) value["chunked"] = true;
  if (answer.piece != 0) value["piece"] = static_cast<Json::UInt64>(answer.piece);
  *out = value;
  return true;
}

// Turns a list of [name, value] hex pairs into byte strings, keeping order and duplicates, which a
// map would lose.
std::vector<std::pair<std::string, std::string>> HexPairs(const Json::Value& list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Json::Value& pair : list) {
    pairs.emplace_back(Unhex(pair[0].asString()), Unhex(pair[1].asString()));
  }
  return pairs;
}

// Writes all of `text` to a pipe; a reader that went away gives false, not SIGPIPE.
bool WriteAll(int fd, const std::string& text) {
  sigset_t pipeSignal;
  sigset_t previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // A write to a pipe without a reader raises SIGPIPE in the writing thread, and its default
  // action ends the process. Blocking it for this thread alone leaves the rest of the test process
  // as it was.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  size_t done = 0;
  bool broken = false;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    // A signal arrived before any byte was written, so the same range is tried again; a partial
    // write instead moves `done` forward.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      broken = true;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  if (broken && errno == EPIPE) {
    // Take the pending SIGPIPE of this write before the mask comes back.
    const timespec none{0, 0};
    // The zero timeout makes this a poll: it takes the signal if pending and does not wait for
    // one.
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return !broken;
}

}  // namespace

RealmAnswer RealmAnswer::Body(std::string bytes, int status) {
  RealmAnswer answer;
  answer.rawBody = true;
  answer.body = std::move(bytes);
  answer.status = status;
  return answer;
}

RealmAnswer RealmAnswer::Result(int result, const std::string& msg) {
  Json::Value patch(Json::objectValue);
  patch["result"] = result;
  patch["msg"] = msg;
  RealmAnswer answer;
  answer.patch = Compact(patch);
  // With no status set, the server's default stands; only the body carries the result code.
  answer.omit = {"data"};
  return answer;
}

RealmAnswer RealmAnswer::WithoutDataKey(const std::string& key) {
  RealmAnswer answer;
  answer.dataOmit = {key};
  return answer;
}

RealmAnswer RealmAnswer::Fault(const std::string& fault) {
  RealmAnswer answer;
  answer.fault = fault;
  return answer;
}

RealmAnswer RealmAnswer::Oversize(size_t size, bool chunked) {
  RealmAnswer answer;
  answer.fault = "oversize";
  answer.size = size;
  answer.chunked = chunked;
  return answer;
}

// Compares lowercased copies of both names and stops at the first match, so later headers of the
// same name are not seen. `value` may be null to test for presence only, and is left untouched
// when nothing matches.
bool RealmRequest::Header(const std::string& name, std::string* value) const {
  auto lower = [](std::string text) {
    // std::tolower is undefined for negative values other than EOF, hence the unsigned char
    // parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  const std::string wanted = lower(name);
  for (const auto& header : headers) {
    if (lower(header.first) == wanted) {
      if (value != nullptr) *value = header.second;
      return true;
    }
  }
  return false;
}

RealmPeer::~RealmPeer() { Stop(); }

bool RealmPeer::Start() {
  m_tls = false;
  return Launch({"/usr/bin/python3", kServerScript});
}

bool RealmPeer::StartTls(const std::string& certPath, const std::string& keyPath) {
  m_tls = true;
  return Launch({"/usr/bin/python3", kServerScript, certPath, keyPath});
}

// Replaces a running server, if there is one, then waits up to kStartDeadline for the line with
// the port. On failure the child is stopped again, so no half-started server stays behind.
bool RealmPeer::Launch(std::vector<std::string> argv) {
  Stop();
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;
  if (!test_support::SpawnPiped(argv, &pid, &toChild, &fromChild)) return false;
  {
    // The lock covers just these assignments. Stop takes the same non-recursive mutex, so holding
    // it further down would deadlock on the failure paths.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pid = pid;
    m_stdin = toChild;
    m_stdout = fromChild;
  }
  std::string line;
  if (!ReadLine(&line, kStartDeadline)) {
    Stop();
    return false;
  }
  // atoi yields 0 for text that is not a number, which counts as a failed start; Stop also resets
  // m_port to 0, so the return value is then false.
  m_port = std::atoi(line.c_str());
  if (m_port <= 0) Stop();
  return m_port > 0;
}

// Can be called repeatedly or before any start, since each step checks its own field and resets
// it. It waits for the mutex, so a command in progress on another thread finishes or times out
// first.
void RealmPeer::Stop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stdin >= 0) {
    close(m_stdin);
    m_stdin = -1;
  }
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // Zero means the child is still running. Both a reaped child and a waitpid error end the loop;
    // after ten seconds SIGKILL forces the end, and the blocking waitpid then collects the child.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
  }
  if (m_stdout >= 0) {
    close(m_stdout);
    m_stdout = -1;
  }
  // Leftover bytes belong to the old child; kept, they would be read as the port line of the next
  // one.
  m_pending.clear();
  m_port = 0;
}

std::string RealmPeer::BaseUrl() const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

// Returns the next line without its newline. Bytes read beyond it stay in m_pending for the next
// call: after reading "8080\n{" the line is "8080" and "{" remains. The buffer is checked before
// the deadline, so a line that has already arrived is returned even when time is up.
bool RealmPeer::ReadLine(std::string* line, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const size_t end = m_pending.find('\n');
    if (end != std::string::npos) {
      *line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return true;
    }
    if (m_stdout < 0) return false;
    // Recomputed on each pass, so interrupted polls and partial lines do not extend the total
    // time. Less than a full millisecond rounds down to 0 and counts as expired.
    const auto left = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left == 0) return false;
    pollfd entry{m_stdout, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t got = read(m_stdout, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero is end of file: the child has closed its output, so no complete line can follow.
    if (got <= 0) return false;
    m_pending.append(buffer, static_cast<size_t>(got));
  }
}

bool RealmPeer::Exchange(const std::string& command, std::string* reply,
                         std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stdin < 0 || !WriteAll(m_stdin, command + "\n")) return false;
  // `wait` is the time the server may itself spend before replying, added to the normal allowance:
  // a WaitRequests of 5 seconds gives up after 35.
  return ReadLine(reply, wait + kReplyDeadline);
}

bool RealmPeer::Simple(const std::string& command) {
  std::string reply;
  Json::Value value;
  // A missing "ok" reads as null, and null as false, so a reply without it counts as a failure.
  return Exchange(command, &reply, std::chrono::milliseconds(0)) && Parse(reply, &value) &&
         value["ok"].asBool();
}

bool RealmPeer::Push(RealmPath path, const RealmAnswer& answer) {
  Json::Value command(Json::objectValue);
  command["cmd"] = "push";
  command["kind"] = PathName(path);
  // A malformed patch ends the call here, before anything is sent, so the server's queue is
  // unchanged.
  if (!AnswerJson(answer, &command["answer"])) return false;
  return Simple(Compact(command));
}

bool RealmPeer::SetStanding(RealmPath path, const RealmAnswer& answer) {
  Json::Value command(Json::objectValue);
  command["cmd"] = "standing";
  command["kind"] = PathName(path);
  if (!AnswerJson(answer, &command["answer"])) return false;
  return Simple(Compact(command));
}

bool RealmPeer::ClearStanding(RealmPath path) {
  Json::Value command(Json::objectValue);
  command["cmd"] = "standing";
  command["kind"] = PathName(path);
  // An explicit null in the same "standing" command that SetStanding uses is what takes the
  // standing answer away.
  command["answer"] = Json::Value(Json::nullValue);
  return Simple(Compact(command));
}

bool RealmPeer::SetLogin(const std::string& loginKey, const std::string& loginTicket,
                         const std::string& dirServer) {
  Json::Value command(Json::objectValue);
  command["cmd"] = "login";
  command["login_key"] = loginKey;
  command["login_ticket"] = loginTicket;
  command["dir_server"] = dirServer;
  return Simple(Compact(command));
}

bool RealmPeer::SetKeepAlive(bool on) {
  Json::Value command(Json::objectValue);
  command["cmd"] = "keep_alive";
  command["on"] = on;
  return Simple(Compact(command));
}

// An empty list can mean that nothing was recorded or that the exchange failed. Target, path,
// query and headers arrive in hex because they may hold bytes that are not valid JSON text.
std::vector<RealmRequest> RealmPeer::Requests() {
  std::vector<RealmRequest> requests;
  std::string reply;
  Json::Value value;
  if (!Exchange(R"({"cmd":"requests"})", &reply, std::chrono::milliseconds(0)) ||
      !Parse(reply, &value)) {
    return requests;
  }
  for (const Json::Value& entry : value["requests"]) {
    RealmRequest request;
    request.method = entry["method"].asString();
    request.target = Unhex(entry["target_hex"].asString());
    request.path = Unhex(entry["path_hex"].asString());
    request.version = entry["version"].asString();
    request.query = HexPairs(entry["query_hex"]);
    request.headers = HexPairs(entry["headers_hex"]);
    request.connection = entry["connection"].asInt();
    request.tls = entry["tls"].asBool();
    requests.push_back(std::move(request));
  }
  return requests;
}

// The timeout is used twice: the server gets it as its own limit, and Exchange adds it to the
// reply deadline. The mutex is held throughout, so other commands, Release included, wait until
// this one returns.
bool RealmPeer::WaitRequests(size_t count, std::chrono::milliseconds timeout) {
  Json::Value command(Json::objectValue);
  command["cmd"] = "wait";
  command["count"] = static_cast<Json::UInt64>(count);
  command["timeout_ms"] = static_cast<Json::Int64>(timeout.count());
  std::string reply;
  Json::Value value;
  return Exchange(Compact(command), &reply, timeout) && Parse(reply, &value) &&
         value["count"].asUInt64() >= count;
}

bool RealmPeer::ClearRequests() { return Simple(R"({"cmd":"clear"})"); }

int RealmPeer::Release() {
  std::string reply;
  Json::Value value;
  if (!Exchange(R"({"cmd":"release"})", &reply, std::chrono::milliseconds(0)) ||
      !Parse(reply, &value) || !value["ok"].asBool()) {
    return -1;
  }
  return value["released"].asInt();
}

// Runs openssl and returns true only if it exits with status 0 within 60 seconds. Both output
// paths are set before it runs, so they are filled in on failure too.
bool RealmPeer::MakeCertificate(const std::string& name, std::string* certPath,
                                std::string* keyPath, const std::string& subjectAltName) {
  const std::string dir = WorkingDirectory();
  *certPath = dir + "/" + name + "-cert.pem";
  *keyPath = dir + "/" + name + "-key.pem";
  std::vector<std::string> argv = {"/usr/bin/openssl",
                                   "req",
                                   "-x509",
                                   "-newkey",
                                   "ec",
                                   "-pkeyopt",
                                   "ec_paramgen_curve:prime256v1",
                                   "-nodes",
                                   "-keyout",
                                   *keyPath,
                                   "-out",
                                   *certPath,
                                   "-days",
                                   "2",
                                   "-subj",
                                   "/CN=realm-peer",
                                   "-addext",
                                   "subjectAltName=" + subjectAltName,
                                   "-batch"};
  // posix_spawn wants a null-terminated array of mutable pointers. These point into the strings of
  // `argv`, which must not be changed or destroyed before the spawn.
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  // openssl's chatter goes nowhere: the test reads no output of it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child so that it does not remain as a zombie.
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RefusedPort::RefusedPort() {
  // SOCK_CLOEXEC keeps the descriptor out of programs started later; an inherited copy would hold
  // the port beyond this object's life.
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads back
  // which. If either call fails, m_port stays 0.
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    m_port = ntohs(address.sin_port);
  }
}

RefusedPort::~RefusedPort() {
  if (m_fd >= 0) close(m_fd);
}

}  // namespace realm_peer

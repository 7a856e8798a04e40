/*
 * Builds and takes down the one process-wide stack and loads its tunables from a JSON file.
 * lwip_startup makes the manager, lets init read the file and open the statistics socket, then
 * starts the memory layer and the network interface; the started flag is set only after these
 * steps succeed. lwip_reset undoes this. Manager and flag are shared statics used without a lock,
 * so start-up and reset must not run at the same time.
 */
#include "lwip/core/LwipMgr.h"

#include <json/json.h>

#include <cstdio>
#include <memory>

#include "base/storage/log/Log.h"
#include "lwip/core/LwipStatReport.h"
#include "lwip/core/MemPool.h"
#include "lwip/core/NetIf.h"
#include "lwip/tcp/Tcp.h"

namespace velmar_p2p {

namespace {

lwip_mgr*& manager_slot() {
  static lwip_mgr* manager = nullptr;
  return manager;
}

bool& started() {
  static bool value = false;
  return value;
}

// The whole file, or false when it cannot be opened or is larger than the bound.
bool read_file(const char* name, std::string* text, bool* too_large) {
  *too_large = false;
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  text->clear();
  char chunk[4096];
  size_t n = 0;
  // The size is tested before each append, so the text stays within the bound: 65536 bytes pass,
  // one more sets too_large. On failure text can hold the part read so far.
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (text->size() + n > kMaxTunablesFileSize) {
      *too_large = true;
      break;
    }
    text->append(chunk, n);
  }
  bool ok = !std::ferror(file) && !*too_large;
  std::fclose(file);
  return ok;
}

void wrong_type(const char* key) {
  VLOG_ERROR("velmar.json key [%s] has a value of another type; default kept", key);
}

// An absent key leaves the default untouched. jsoncpp's isInt also tests the 32-bit range, so
// 3000000000 ends in wrong_type.
void read_int(const Json::Value& root, const char* key, int32_t* value) {
  if (!root.isMember(key)) return;
  const Json::Value& v = root[key];
  if (v.isInt()) {
    *value = v.asInt();
  } else {
    wrong_type(key);
  }
}

void read_bool(const Json::Value& root, const char* key, bool* value) {
  if (!root.isMember(key)) return;
  const Json::Value& v = root[key];
  if (v.isBool()) {
    *value = v.asBool();
  } else {
    wrong_type(key);
  }
}

// isNumeric takes integers too, so 2 and 1.3 are both accepted.
void read_double(const Json::Value& root, const char* key, double* value) {
  if (!root.isMember(key)) return;
  const Json::Value& v = root[key];
  if (v.isNumeric()) {
    *value = v.asDouble();
  } else {
    wrong_type(key);
  }
}

void read_string(const Json::Value& root, const char* key, std::string* value) {
  if (!root.isMember(key)) return;
  const Json::Value& v = root[key];
  if (v.isString()) {
    *value = v.asString();
  } else {
    wrong_type(key);
  }
}

}  // namespace

lwip_mgr::lwip_mgr() : m_stat_socket(this, nullptr, __FILE__, __LINE__) {}

lwip_mgr::~lwip_mgr() = default;

// A delay of 10 ms is not counted, 11 is; the statistics step reports the growth of this counter.
void lwip_mgr::on_tick_delay(int ms) {
  if (ms > 10) ++m_big_diff_poll;
}

uint32_t lwip_mgr::next_seq() { return ++m_clock_reads; }

// json_root must point to a Json::Value that holds an object. Each reader writes its field only
// when the key is there and its type fits.
void lwip_mgr::apply(const void* json_root) {
  const Json::Value& root = *static_cast<const Json::Value*>(json_root);
  read_string(root, "m_stat_url", &m_stat_url);
  read_int(root, "m_retransmit_limit_ms", &m_retransmit_limit_ms);
  read_int(root, "m_max_recv_seg_per_pcb", &m_max_recv_seg_per_pcb);
  read_int(root, "m_max_send_seg_per_pcb", &m_max_send_seg_per_pcb);
  read_bool(root, "m_do_stat", &m_do_stat);
  read_int(root, "m_tcp_keep_alive_send_interval_ms", &m_tcp_keep_alive_send_interval_ms);
  read_int(root, "m_tcp_keep_alive_timeout_interval_ms", &m_tcp_keep_alive_timeout_interval_ms);
  read_double(root, "m_recv_timeout_rate", &m_recv_timeout_rate);
  read_bool(root, "m_whether_send_statistic", &m_whether_send_statistic);
  read_int(root, "m_small_rto_treshold_ms", &m_small_rto_treshold_ms);
  read_bool(root, "m_dump_send_udp", &m_dump_send_udp);
  read_bool(root, "m_dump_recv_udp", &m_dump_recv_udp);
}

bool lwip_mgr::load_tunables(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    // The reader throws when the nesting is deeper than its limit.
    parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
  }
  if (!parsed) {
    VLOG_INFO("Error when parse json file=>%sset log level as parameter the function transferred",
              errors.c_str());
    return false;
  }
  // jsoncpp allows lookups by name only on an object or null, so an array or a number at the top
  // must not reach apply.
  if (root.isObject()) {
    apply(&root);
  } else {
    VLOG_ERROR("velmar.json does not hold an object; defaults kept");
  }
  return true;
}

bool lwip_mgr::init() {
  VLOG_INFO("Loading velmar config from[%s]", kTunablesFileName);
  std::string text;
  bool too_large = false;
  // A missing, unreadable or oversized file is no failure: start-up goes on with the defaults.
  // Only text that does not parse ends it.
  if (!read_file(kTunablesFileName, &text, &too_large)) {
    if (too_large) {
      VLOG_ERROR("velmar.json is larger than [%d] bytes; defaults kept",
                 static_cast<int>(kMaxTunablesFileSize));
    }
    VLOG_INFO("Can't open velmar json file,set JotlogLevel as parameter the function transferred");
  } else if (!load_tunables(text)) {
    return false;
  }
  dump_config();
  // A statistics socket that does not open is only logged; send_stat_datagram tries to open it
  // again after a failed send.
  if (m_whether_send_statistic && !m_stat_socket.open(m_stat_url.c_str())) {
    VLOG_ERROR("stat_socket connect error");
  }
  return true;
}

void lwip_mgr::dump_config() {
  VLOG_INFO("m_tcp_keep_alive_send_interval_ms = [%d]ms", m_tcp_keep_alive_send_interval_ms);
  VLOG_INFO("m_tcp_keep_alive_timeout_interval_ms = [%d]ms", m_tcp_keep_alive_timeout_interval_ms);
  VLOG_INFO("m_max_send_seg_per_pcb = [%d]", m_max_send_seg_per_pcb);
  VLOG_INFO("m_max_recv_seg_per_pcb = [%d]", m_max_recv_seg_per_pcb);
  VLOG_INFO("m_recv_timeout_rate=[%f]", m_recv_timeout_rate);
  VLOG_INFO("m_do_stat = [%d]", m_do_stat ? 1 : 0);
  VLOG_INFO("m_retransmit_limit_ms=[%d]", m_retransmit_limit_ms);
  VLOG_INFO("m_stat_url=[%s]", m_stat_url.c_str());
  VLOG_INFO("m_small_rto_treshold_ms=[%d]", m_small_rto_treshold_ms);
  VLOG_INFO("m_dump_recv_udp=[%d]", m_dump_recv_udp ? 1 : 0);
  VLOG_INFO("m_dump_send_udp=[%d]", m_dump_send_udp ? 1 : 0);
}

lwip_mgr* get_lwip() { return manager_slot(); }

bool lwip_startup(const lwip_startup_record* record) {
  if (started()) return true;
  if (record != nullptr && record->m_logger != nullptr) {
    lwip_startup_record::logger* log = record->m_logger;
    // The most detailed enabled level wins: with info and error on and debug off, kLogInfo is set.
    // Without a logger the level stays as it was.
    int level = log->debug_enabled()   ? VBase::kLogDebug
                : log->info_enabled()  ? VBase::kLogInfo
                : log->error_enabled() ? VBase::kLogError
                                       : VBase::kLogNone;
    VBase::SetLogLevel(level);
    std::fprintf(stderr, "Init using client mode[%d]\n", record->m_client_mode ? 1 : 0);
  }
  // A manager left by a failed start-up is replaced; it may still be referenced by nothing
  // but its own statistics socket, which it owns.
  delete manager_slot();
  // The slot is filled before the steps below, so code they call can reach the manager through
  // get_lwip. After a failed step it stays filled while started() is false.
  manager_slot() = new lwip_mgr();
  if (!manager_slot()->init()) return false;
  if (record != nullptr && record->m_mem_config != nullptr) memp_set_config(record->m_mem_config);
  if (lwip_init() == 0) {
    VLOG_ERROR("Failed to init mempool");
    return false;
  }
  const char* urls =
      record != nullptr && record->m_listen_urls != nullptr ? record->m_listen_urls : "";
  int code = delif_init(urls);
  if (code != 0) {
    VLOG_ERROR("Failed to init delif[%d]", code);
    // The memory layer is already up at this point, so it is taken down again before the next
    // attempt.
    memp_reset();
    return false;
  }
  started() = true;
  return true;
}

// Connections and the interface go before the manager and the memory layer. The statistics are
// dropped before the manager, because their state holds a plain pointer to it.
void lwip_reset() {
  tcp_free_all();
  tcp_core_reset();
  delif_reset();
  lwip_stat_reset();
  delete manager_slot();
  manager_slot() = nullptr;
  memp_reset();
  started() = false;
}

}  // namespace velmar_p2p

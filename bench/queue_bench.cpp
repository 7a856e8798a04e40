// The login queue's messages: building a joinQueue request and reading a joinQueue reply with
// its figures, each beside the same work written directly against JsonCpp (a compact stream
// writer over a fresh object; a parse with typed member reads), in one program.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <memory>
#include <sstream>
#include <string>

#include "base/storage/log/Log.h"
#include "queue/protocol/QueueJSONReqMsg.h"
#include "queue/protocol/QueueJSONRspMsg.h"

namespace {

// Times request building and reply parsing as two pairs, where each JsonCpp function repeats by
// hand the work its queue-class counterpart does through QueueJSONReqMsg or QueueJSONRspMsg. Both
// parsers read this one constant, in which even numbers are quoted strings, so each figure needs a
// text-to-number conversion after the parse. The benchmarks share no mutable state, and main
// silences lower log levels before any of them runs.
const std::string kReply =
    "{\"abscount\":\"1200\",\"avgcount\":\"2.5\",\"expect\":\"480\",\"func\":\"joinQueue\","
    "\"joinrank\":\"1250\",\"jointime\":\"2023-11-14 22:13:20\",\"mod\":\"LOGINQUEUE\","
    "\"passtime\":\"\",\"rank\":\"1199\",\"reqid\":\"4\",\"ret\":\"0\",\"token\":\"\","
    "\"zoneid\":\"z1\"}\n";

void BM_QueueBuildJoinRequest(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    Vorna::QueueJSONReqMsg request("LOGINQUEUE", "joinQueue", 1001, "z1");
    request.AddParam("queflag", "vip");
    request.AddParam("apiver", "1");
    std::string text = request.ToString();
    // Adds up the real length of each text, so the byte rate stays right if the length changes
    // between iterations.
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_QueueBuildJoinRequest);

void BM_JsonCppBuildJoinRequest(benchmark::State& state) {
  Json::StreamWriterBuilder builder;
  // An empty indentation puts the object on one line without padding. The writer is made once and
  // reused, so its setup stays out of the timing.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  size_t bytes = 0;
  unsigned reqid = 0;
  for (auto _ : state) {
    Json::Value root;
    // The ids run 2, 4, 6, 8, 10, so the text grows by a digit at the fifth iteration; this is why
    // bytes are summed rather than multiplied out.
    reqid += 2;
    root["reqid"] = std::to_string(reqid);
    root["mod"] = "LOGINQUEUE";
    root["func"] = "joinQueue";
    root["appid"] = "1001";
    root["zoneid"] = "z1";
    root["queflag"] = "vip";
    root["apiver"] = "1";
    std::ostringstream out;
    writer->write(root, &out);
    // The writer ends without a newline, so the one that closes the message is added here.
    out << '\n';
    std::string text = out.str();
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_JsonCppBuildJoinRequest);

void BM_QueueParseJoinReply(benchmark::State& state) {
  int64_t sum = 0;
  for (auto _ : state) {
    Vorna::QueueJSONRspMsg reply(kReply.data(), kReply.size());
    // The figures go into a running sum that is consumed after the loop, so the compiler can't
    // drop the reads.
    sum += reply.ret() + reply.reqid() + reply.GetInt("abscount", 0) + reply.GetInt("rank", 0) +
           reply.GetInt("joinrank", 0) + reply.GetInt("expect", 0);
    double rate = reply.GetDouble("avgcount", 0);
    VBase::VString token = reply.GetString("token");
    VBase::VString joined = reply.GetString("jointime");
    benchmark::DoNotOptimize(rate);
    benchmark::DoNotOptimize(token);
    benchmark::DoNotOptimize(joined);
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReply.size()));
}
BENCHMARK(BM_QueueParseJoinReply);

void BM_JsonCppParseJoinReply(benchmark::State& state) {
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  int64_t sum = 0;
  // Yields 0 for a member that is missing or not a string, and for text with no leading digits.
  // Taking root as const matters: the lookup then returns a null value for an unknown key instead
  // of inserting one.
  auto number = [](const Json::Value& root, const char* key) {
    const Json::Value& v = root[key];
    return v.isString() ? static_cast<int64_t>(std::strtol(v.asCString(), nullptr, 10)) : 0;
  };
  for (auto _ : state) {
    Json::Value root;
    std::string errors;
    reader->parse(kReply.data(), kReply.data() + kReply.size(), &root, &errors);
    std::string func = root["func"].isString() ? root["func"].asString() : std::string();
    // Each pass adds 0 + 4 + 1200 + 1199 + 1250 + 480 = 4133.
    sum += number(root, "ret") + number(root, "reqid") + number(root, "abscount") +
           number(root, "rank") + number(root, "joinrank") + number(root, "expect");
    double rate =
        root["avgcount"].isString() ? std::strtod(root["avgcount"].asCString(), nullptr) : 0;
    std::string token = root["token"].isString() ? root["token"].asString() : std::string();
    std::string joined = root["jointime"].isString() ? root["jointime"].asString() : std::string();
    benchmark::DoNotOptimize(func);
    benchmark::DoNotOptimize(rate);
    benchmark::DoNotOptimize(token);
    benchmark::DoNotOptimize(joined);
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReply.size()));
}
BENCHMARK(BM_JsonCppParseJoinReply);

}  // namespace

int main(int argc, char** argv) {
  // Done before the run, so log output can't weigh on the timings.
  VBase::SetLogLevel(VBase::kLogError);
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv; anything left over is reported and ends the
  // program with status 1 before a benchmark starts.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

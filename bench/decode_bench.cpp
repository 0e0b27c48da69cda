// Decoding of a typical command argument body: a text, a u32 and a nested
// record with an optional member, read through RecordDecoder.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/decode.h"
#include "core/json_text_reader.h"

namespace {

using namespace tarvelix::core;

struct Target {
  std::string host;
  std::optional<std::string> expectedLocalIp;
};

struct ProbeArgs {
  std::string name;
  std::uint32_t pid = 0;
  Target target;
};

// The decoder is built on the first call and kept for the process, so only the first iteration
// that gets here pays for building it.
const decode::RecordDecoder<ProbeArgs>& probe_args() {
  static const auto decoder = [] {
    const auto text = [](const Json& v) { return decode::text(v); };
    // The inner decoder is made first because it is handed to the outer one as the decoder of
    // `target`, in the place where `name` and `pid` take plain functions.
    decode::RecordDecoder<Target> target("Target");
    target.required("host", &Target::host, text).optional("expectedLocalIp", &Target::expectedLocalIp, text);
    decode::RecordDecoder<ProbeArgs> args("ProbeArgs");
    args.required("name", &ProbeArgs::name, text)
        .required("pid", &ProbeArgs::pid, decode::integer<std::uint32_t>)
        .required("target", &ProbeArgs::target, target);
    return args;
  }();
  return decoder;
}

// `logContext` is a member that neither decoder names, and the optional `expectedLocalIp` is null,
// so the body exercises more than the members that carry values.
constexpr std::string_view kBody = R"({"name":"probe","pid":4242,"target":{"host":"127.0.0.1","expectedLocalIp":null},)"
                                   R"("logContext":{"trace_id":"0123456789abcdef0123456789abcdef"}})";

void BM_DecodeArgumentObject(benchmark::State& state) {
  // Parsed once outside the loop, so only the walk over the finished Json is timed.
  const Json body = *parse_json(kBody);
  for (auto _ : state) {
    auto args = probe_args()(body);
    benchmark::DoNotOptimize(args);
  }
}
BENCHMARK(BM_DecodeArgumentObject);

void BM_DecodeFailingArgument(benchmark::State& state) {
  Json body = *parse_json(kBody);
  // -1 is a valid JSON integer but lies below the range of std::uint32_t, so the body parses and
  // the failure comes from the decoder of `pid`.
  body["pid"] = -1;
  for (auto _ : state) {
    auto args = probe_args()(body);
    benchmark::DoNotOptimize(args);
  }
}
BENCHMARK(BM_DecodeFailingArgument);

void BM_DecodeRecordFromText(benchmark::State& state) {
  for (auto _ : state) {
    // Starts from the text in every iteration, so parsing is included here, unlike in
    // BM_DecodeArgumentObject.
    auto args = decode_record_text(kBody, probe_args());
    benchmark::DoNotOptimize(args);
  }
}
BENCHMARK(BM_DecodeRecordFromText);

// The reader of outside text, which counts the nesting as it builds, against
// the library's own parse without a limit.
void BM_ReadJsonWithNestingLimit(benchmark::State& state) {
  for (auto _ : state) {
    auto value = read_json(kBody);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ReadJsonWithNestingLimit);

void BM_LibraryParseWithoutLimit(benchmark::State& state) {
  for (auto _ : state) {
    // The last argument turns exceptions off: malformed text would give a discarded value, not a
    // throw.
    auto value = Json::parse(kBody, nullptr, false);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_LibraryParseWithoutLimit);

}  // namespace

BENCHMARK_MAIN();

// Upload throughput: records per second from the store, through the upload
// worker's batches (at most 200 records), to the loopback fake API server
// and back into the store as acknowledgments.

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "logstore/telemetry_store.h"
#include "support/fake_api_server.h"
#include "support/temp_folder.h"
#include "telemetry/telemetry.h"
#include "telemetry/upload_worker.h"

namespace {

using namespace tarvelix;
using test_support::FakeApiServer;
using test_support::FakeRequest;

constexpr int kRecordsPerIteration = 2000;

// One store, fake server and upload worker for a single iteration. Records go in first, then the
// worker starts, then the caller polls the count that the server's batch handler raises.
class UploadRig {
 public:
  explicit UploadRig(std::size_t pad_bytes) : pad_(pad_bytes, 'x') {
    store_ = *logstore::open_telemetry_store(folder_.path(), telemetry::kNativeSource, logstore::RecordJson::object());
    server_.on_batch([this](const FakeRequest& request) {
      auto reply = FakeApiServer::accept_all_reply(request);
      // Counts the ids the reply accepts, not the records the request carried.
      acknowledged_ += static_cast<long>(nlohmann::json::parse(reply.body)["accepted_event_ids"].size());
      return reply;
    });
  }

  void start_worker() {
    telemetry::UploadWorkerParams params;
    params.folder = folder_.path();
    params.url = server_.base_url() + telemetry::kUploadPath;
    params.signal = signal_;
    params.store = store_;
    params.timings.wait_scale = 0.0;  // cycle back to back
    // The lambda copies params, so the thread keeps its own references to the store and the
    // signal.
    worker_ = std::jthread([params] { telemetry::telemetry_upload_worker(params); });
  }

  ~UploadRig() {
    // The worker function gets no stop token, so this signal must come before the empty assignment
    // below, which joins the thread. The store is released only after that.
    signal_->request_stop();
    worker_ = {};
    store_.reset();
  }

  void add_records(int count) {
    // A count of 450 gives chunks of 200, 200 and 50.
    for (int at = 0; at < count; at += 200) {
      std::vector<logstore::TelemetryRecord> chunk;
      for (int i = at; i < std::min(count, at + 200); ++i) {
        chunk.push_back(logstore::build_record(*store_, "info", "native", "native.bench", "m", core::LogContext{},
                                               {{"i", i}, {"pad", pad_}}));
      }
      (void)logstore::submit_records_and_wait(*store_, std::move(chunk));
    }
  }

  void wait_until_acknowledged(long total) {
    while (acknowledged_.load() < total) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

 private:
  std::string pad_;
  test_support::TempFolder folder_;
  FakeApiServer server_;
  std::shared_ptr<logstore::TelemetryStore> store_;
  std::shared_ptr<telemetry::UploadSignal> signal_ = std::make_shared<telemetry::UploadSignal>();
  // Atomic because the batch handler adds to it while the benchmark thread polls it.
  std::atomic<long> acknowledged_ = 0;
  std::jthread worker_;
};

// Each iteration fills a fresh store first, then times the worker draining it.
void BM_UploadStoreToServer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<UploadRig>(static_cast<std::size_t>(state.range(0)));
    rig->add_records(kRecordsPerIteration);
    state.ResumeTiming();
    rig->start_worker();
    rig->wait_until_acknowledged(kRecordsPerIteration);
    state.PauseTiming();
    // Destroying the rig joins the worker, which the paused timer leaves out.
    rig.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecordsPerIteration);
}
// The argument is the padding per record in bytes. Wall time is used because the benchmark thread
// mostly sleeps while other threads do the work.
BENCHMARK(BM_UploadStoreToServer)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// PACK encode and decode throughput: a typical GetAccount reply and a
// reply carrying one 1 MiB data element.

#include <benchmark/benchmark.h>

#include "softether/account.h"
#include "softether/pack_codec.h"

namespace {

using namespace tarvelix::softether;

SoftEtherPack account_reply() {
  SoftEtherAccount account = new_account("tarvelix-default", "vpn.example.test", 443, "HUB", "technician", "VPN");
  account.auth_type = 1;
  account.server_cert = Bytes(1200, 0x5A);  // a typical certificate
  SoftEtherPack pack;
  build_account_pack(pack, account);
  pack_add(pack, "error", PackValue::from_int(0));
  return pack;
}

SoftEtherPack data_reply() {
  SoftEtherPack pack;
  pack_add(pack, "Data", PackValue::from_data(Bytes(1 << 20, 0xA5)));
  return pack;
}

// The caller builds the pack before this runs, so the loop times encoding alone. The sum counts
// the encoded bodies, names and framing included, not just the payload.
void encode(benchmark::State& state, const SoftEtherPack& pack) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = encode_pack(pack);
    bytes += body->size();
    // Keeps the compiler from dropping an encoding whose result is otherwise barely used.
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void decode(benchmark::State& state, const SoftEtherPack& pack) {
  // Encoded once, ahead of the loop, so that only decoding is timed and each pass reads the same
  // bytes.
  const Bytes body = *encode_pack(pack);
  for (auto _ : state) {
    auto decoded = decode_pack(body);
    benchmark::DoNotOptimize(decoded);
  }
  // The body's size never changes, so a product is enough: 10 iterations over a 1,500-byte body
  // count as 15,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_EncodeAccountReply(benchmark::State& state) { encode(state, account_reply()); }
void BM_DecodeAccountReply(benchmark::State& state) { decode(state, account_reply()); }
void BM_EncodeData1MiB(benchmark::State& state) { encode(state, data_reply()); }
void BM_DecodeData1MiB(benchmark::State& state) { decode(state, data_reply()); }

BENCHMARK(BM_EncodeAccountReply);
BENCHMARK(BM_DecodeAccountReply);
BENCHMARK(BM_EncodeData1MiB);
BENCHMARK(BM_DecodeData1MiB);

}  // namespace

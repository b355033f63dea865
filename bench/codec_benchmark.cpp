// In-process speed of encoding and decoding one file (by default the ten-fold corpus that
// bench/run.sh builds): `crushlet_codec_benchmark [benchmark flags] file`. Encoding is timed on
// one thread and on all usable CPUs, decoding into pieces and into one block; MB/s are input
// (unpacked) bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/platform.h"
#include "support/buffer_coding.h"

namespace {

std::vector<std::uint8_t> input;

void encode(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    auto packed = crushlet::testing::compress_buffer_on_threads(
        input.data(), static_cast<std::uint32_t>(input.size()), threads);
    benchmark::DoNotOptimize(packed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// Decoding into pieces (range 0), read as the program reads them, or into one block of the
// output's size (range 1).
void decode(benchmark::State& state) {
  // The program's output piece.
  constexpr std::size_t PIECE = 192 * 1024;
  const auto length = static_cast<std::uint32_t>(input.size());
  const auto packed = crushlet::testing::compress_buffer(input.data(), length);
  const std::span<const std::uint8_t> stream(packed->data.data(), packed->packed_size);
  for (auto _ : state) {
    auto result =
        crushlet::testing::expand_buffer(stream, length, state.range(0) == 0 ? PIECE : SIZE_MAX);
    if (result.status != crushlet::DecodeStatus::ok) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: crushlet_codec_benchmark [benchmark flags] file\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  input.assign(std::istreambuf_iterator<char>(in), {});
  const auto cpus = static_cast<std::int64_t>(crushlet::platform::usable_cpu_count());
  auto* encoding = benchmark::RegisterBenchmark("encode/threads", encode)->Arg(1);
  if (cpus > 1) encoding->Arg(cpus);
  encoding->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("decode/pieces", decode)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("decode/block", decode)->Arg(1)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

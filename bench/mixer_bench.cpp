// The mixer's cost per frame over whole patterns, the allocations it makes
// after start-up, and the start-up work it depends on (decoding the clips,
// rendering the drum loop).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/time_grid.h"
#include "music/drum_loop.h"
#include "music/mixer.h"
#include "music/sample_bank.h"
#include "music/song.h"

// Every malloc in this binary is counted (operator new goes through it too).
namespace {
long malloc_calls = 0;
}  // namespace

// The sanitizers bring their own malloc; there the count stays 0 and means nothing.
#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) {
    ++malloc_calls;
    return __libc_malloc(size);
}
#endif

namespace {

bool song_ready = false;
uint32_t next_frame = 0;

void start_song() {
    if (!song_ready) {
        decode_all_clips();
        prerender_drum_loop();
        song_ready = true;
    }
    song_count = SONG_START_COUNT;
    mixer_start();
    next_frame = 0;
}

// One iteration is one whole pattern; the song restarts when it has ended.
void BM_MixerPattern(benchmark::State& state) {
    start_song();
    long allocations = 0;
    float sink = 0.0f;
    for (auto _ : state) {
        if (next_frame == SONG_FRAMES) {
            state.PauseTiming();
            start_song();
            state.ResumeTiming();
        }
        const long before = malloc_calls;
        float value = 0.0f;
        const uint32_t end = next_frame + uint32_t(PATTERN_SAMPLES);
        for (uint32_t n = next_frame; n < end; ++n) {
            mixer_next_value(n, &value);
            sink = sink + value;
        }
        next_frame = end;
        allocations += malloc_calls - before;
        benchmark::DoNotOptimize(sink);
    }
    state.counters["ns_per_frame"] = benchmark::Counter(
        double(state.iterations()) * PATTERN_SAMPLES,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = double(allocations);
    state.SetItemsProcessed(int64_t(state.iterations()) * PATTERN_SAMPLES);
}
BENCHMARK(BM_MixerPattern)->Unit(benchmark::kMillisecond)->Iterations(99);

// Each decode allocates the clips anew and keeps them, as the program does
// once; a few iterations keep that bounded.
void BM_DecodeAllClips(benchmark::State& state) {
    const long before = malloc_calls;
    for (auto _ : state) decode_all_clips();
    // Shows that the count sees allocations: decoding makes some.
    state.counters["allocations_per_decode"] =
        double(malloc_calls - before) / double(state.iterations());
}
BENCHMARK(BM_DecodeAllClips)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PrerenderDrumLoop(benchmark::State& state) {
    decode_all_clips();
    for (auto _ : state) {
        prerender_drum_loop();
        benchmark::DoNotOptimize(drum_loop[1000]);
    }
}
BENCHMARK(BM_PrerenderDrumLoop)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DecodeAndPrerender(benchmark::State& state) {
    for (auto _ : state) {
        decode_all_clips();
        prerender_drum_loop();
        benchmark::DoNotOptimize(drum_loop[1000]);
    }
}
BENCHMARK(BM_DecodeAndPrerender)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

// Cost of one main-show picture: compose, merge the overlay, paint into
// stdout's buffer. stdout goes to /dev/null so only our own work is timed;
// the report is written to the original standard output.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "common/sample_clock.h"
#include "common/time_grid.h"
#include "picture/background.h"
#include "picture/canvas.h"
#include "picture/scene.h"
#include "picture/screen.h"

namespace {

constexpr uint32_t PICTURES_PER_PATTERN = uint32_t(PATTERN_SAMPLES) / PICTURE_INTERVAL;  // 159
constexpr uint32_t FIRST_HALF_PICTURES = 80;

void prepare_picture_state() {
    current_screen = screen_buffer;
    for (int i = 0; i < 14; ++i) advance_bubbles();
}

// Walks the pictures of one half over patterns 2 to 5, as the main loop does.
template <bool SECOND_HALF, bool PAINT>
void picture(benchmark::State& state) {
    prepare_picture_state();
    const uint32_t first_m = SECOND_HALF ? FIRST_HALF_PICTURES : 0;
    const uint32_t count = SECOND_HALF ? PICTURES_PER_PATTERN - FIRST_HALF_PICTURES : FIRST_HALF_PICTURES;
    uint32_t step = 0;
    for (auto _ : state) {
        const uint32_t pattern = 2 + (step / count) % 4;
        const uint32_t m = first_m + step % count;
        sample_clock = pattern * uint32_t(PATTERN_SAMPLES) + m * PICTURE_INTERVAL;
        compose_scene();
        if (PAINT) {
            merge_overlay();
            paint_screen();
        }
        benchmark::DoNotOptimize(screen_buffer);
        ++step;
    }
    std::fflush(stdout);
    state.counters["pictures"] = double(state.iterations());
}

void first_half_picture(benchmark::State& state) { picture<false, true>(state); }
void second_half_picture(benchmark::State& state) { picture<true, true>(state); }
void second_half_compose_only(benchmark::State& state) { picture<true, false>(state); }

void render_canvas_only(benchmark::State& state) {
    current_screen = screen_buffer;
    clear_canvas();
    for (int i = 0; i < 30; ++i) draw_line(98, 28, i * 7, i % 2 == 0 ? 0 : 55);
    for (auto _ : state) {
        render_canvas();
        benchmark::DoNotOptimize(screen_buffer);
    }
}

BENCHMARK(first_half_picture)->Unit(benchmark::kMicrosecond);
BENCHMARK(second_half_picture)->Unit(benchmark::kMicrosecond);
BENCHMARK(second_half_compose_only)->Unit(benchmark::kMicrosecond);
BENCHMARK(render_canvas_only)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Keep a way to the real standard output for the report, then send the
    // painter's bytes to /dev/null.
    const int report_fd = dup(STDOUT_FILENO);
    std::fflush(stdout);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    std::ofstream report("/proc/self/fd/" + std::to_string(report_fd));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::unique_ptr<benchmark::BenchmarkReporter> reporter(benchmark::CreateDefaultDisplayReporter());
    reporter->SetOutputStream(&report);
    reporter->SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(reporter.get());
    benchmark::Shutdown();
    return 0;
}

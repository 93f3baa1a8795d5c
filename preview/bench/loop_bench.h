// What the render-loop benchmarks share: the engine's three drawing passes
// made bare, without the module. Their ratios come from bench::RatioReporter.
#pragma once

#include <allegro.h>
#include <benchmark/benchmark.h>

#include "preview/stage/host_library.h"

namespace preview_bench {

// The frame the module would draw, drawn by Allegro alone: the picture
// copied in, the frame copied aside, cleared, and drawn back turned and
// zoomed as the module's last call did.
inline void BareAllegroFrames(benchmark::State& state, BITMAP* picture, BITMAP* frame) {
  const preview::PivotCall pivot = preview::LastPivotCall();
  BITMAP* buffer = create_bitmap_ex(bitmap_color_depth(frame), frame->w, frame->h);
  for (auto _ : state) {
    blit(picture, frame, 0, 0, 0, 0, frame->w, frame->h);
    draw_sprite(buffer, frame, 0, 0);
    clear_to_color(frame, 0);
    pivot_scaled_sprite(frame, buffer, pivot.x, pivot.y, pivot.cx, pivot.cy, pivot.angle,
                        pivot.scale);
    benchmark::ClobberMemory();
  }
  destroy_bitmap(buffer);
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace preview_bench

// The title's frames through the renderer, in-process: the bytes that each of the
// 20 flushes of the flight sends to an 80x25 terminal, and the cost of drawing and
// rendering the whole title (the pauses take no time on the virtual clock).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/title.h"
#include "host/renderer.h"
#include "platform/testing/fake_host.h"
#include "platform/video.h"
#include "screen/text_screen.h"

namespace {

// A host whose flush renders video memory as the terminal host does.
class RenderingHost : public platform::testing::FakeHost {
 public:
  RenderingHost() { host::StartTerminalView(view, 25, 80, platform::CursorPlace{1, 1}); }
  void Flush() override {
    host::TakeScreenSnapshot(snapshot);
    frame_bytes.push_back(host::RenderFrame(view, snapshot).size());
  }
  host::TerminalView view;
  host::ScreenSnapshot snapshot;
  std::vector<size_t> frame_bytes;
};

void BM_TitleFramesRendered(benchmark::State& state) {
  double per_frame = 0, first = 0, final_bytes = 0;
  int runs = 0;
  for (auto _ : state) {
    RenderingHost host;
    // A screen full of earlier text, as in a terminal that was in use.
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 80; ++column)
        platform::WriteCell(row, column, platform::Cell{'x', 7});
    host.Flush();
    host.frame_bytes.clear();
    screen::StartTextScreen();
    app::ShowTitle();
    host.Flush();  // the list and the cursor, as the next wait would show them
    if (host.frame_bytes.size() != 21) {
      state.SkipWithError("expected 20 frames and the final picture");
      break;
    }
    first += static_cast<double>(host.frame_bytes[0]);
    for (size_t i = 1; i < 20; ++i) per_frame += static_cast<double>(host.frame_bytes[i]) / 19;
    final_bytes += static_cast<double>(host.frame_bytes[20]);
    ++runs;
  }
  if (runs > 0) {
    state.counters["first_frame_bytes"] = first / runs;
    state.counters["bytes_per_frame"] = per_frame / runs;
    state.counters["final_bytes"] = final_bytes / runs;
  }
}
BENCHMARK(BM_TitleFramesRendered)->Unit(benchmark::kMicrosecond);

}  // namespace

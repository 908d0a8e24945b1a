// Recording a co-op match: what it costs the device's thread per frame (adding the frame's
// records and handing the batch to the writer's thread), how many bytes a minute of match takes
// raw and compressed, and how fast a recording reads back.
//
// A typical co-op device, per 60 Hz frame: one Frame record, two inputs (the joystick and the
// look pad), 15 room link calls of which 3 are polls that received a 100-400 byte message (the
// state of a few network views, in the room's wire format), and
// every 60 frames a check of 40 changed objects.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/replay/Recording.h"
#include "frontend/replay/RecordingWriter.h"
#include "net/Value.h"
#include "net/Wire.h"

namespace {

using namespace frontend::replay;

constexpr std::uint64_t kFramesPerMinute = 60 * 60;

class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/hunt-bench-recording-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path() const { return dir_ + "/coop.rec"; }

 private:
  std::string dir_;
};

struct Random {
  std::uint64_t s = 0x9e3779b97f4a7c15ull;
  std::uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
};

// A room message as the link delivers it: the room's wire format, holding the state of a few
// network views (view, position, rotation, animation speed) that move a little each frame.
std::vector<std::uint8_t> Message(Random& rnd, std::uint64_t frame) {
  const int views = 2 + rnd.Below(9);  // 100 to 400 bytes
  net::ValueArray state;
  state.push_back(net::Value::Int(static_cast<std::int32_t>(frame)));
  for (int v = 0; v < views; ++v) {
    const float t = static_cast<float>(frame) / 60.0f + static_cast<float>(v);
    state.push_back(net::Value::Int(1000 * (v + 1) + 1));
    state.push_back(net::Value(engine::Vector3{10.0f + t * 1.5f, 0.25f, -4.0f + t * 0.75f}));
    state.push_back(net::Value(engine::Quaternion{0, std::sin(t * 0.1f), 0, std::cos(t * 0.1f)}));
    state.push_back(net::Value(static_cast<float>(rnd.Below(100)) / 100.0f));
  }
  return net::EncodeValue(net::Value(std::move(state)));
}

InputRecord Input(std::uint64_t frame, engine::InputKind kind, std::uint64_t object, const char* component,
                  std::vector<Value> args) {
  InputRecord r;
  r.frame = frame;
  r.kind = kind;
  r.target.object = object;
  r.target.component = component;
  r.args = std::move(args);
  return r;
}

std::vector<Record> FrameRecords(Random& rnd, std::uint64_t frame) {
  std::vector<Record> out;
  out.push_back(FrameRecord{frame, 1.0 / 60 + (rnd.Below(100) - 50) * 1e-6, 1170, 2532});
  Value axis;
  axis.type = Value::Type::Vector2;
  axis.v = {static_cast<float>(rnd.Below(200) - 100) / 100, 0.8f, 0, 0};
  out.push_back(Input(frame - 1, engine::InputKind::Axis, 212, "Joystick", {axis}));
  Value dx, dy;
  dx.type = dy.type = Value::Type::Float;
  dx.f = rnd.Below(40) - 20;
  dy.f = rnd.Below(10) - 5;
  out.push_back(Input(frame - 1, engine::InputKind::Drag, 214, "TouchPad", {dx, dy}));
  for (int k = 0; k < 15; ++k) {
    LinkRecord r;
    r.frame = frame;
    r.link = 1;
    if (k < 3) {
      r.call = LinkCall::Poll;
      r.ok = true;
      r.reliable = rnd.Below(4) != 0;
      r.bytes = Message(rnd, frame);
    } else if (k < 5) {
      r.call = LinkCall::Send;
      r.ok = true;
      r.reliable = k == 3;
      r.hash = static_cast<std::uint32_t>(rnd.Next());
    } else if (k < 7) {
      r.call = LinkCall::Poll;  // nothing more waiting
    } else if (k < 8) {
      r.call = LinkCall::Service;
    } else {
      r.call = LinkCall::State;
      r.state = 5;
    }
    out.push_back(std::move(r));
  }
  if (frame % 60 == 0) {
    CheckRecord c;
    c.frame = frame;
    c.total = rnd.Next();
    c.profile = 0x1234;
    for (int k = 0; k < 40; ++k) {
      c.changed.push_back({static_cast<std::uint64_t>(100 + k * 3), static_cast<std::uint32_t>(rnd.Next()),
                           frame == 60 ? fmt::format("Deer ({})", k) : ""});
    }
    out.push_back(std::move(c));
  }
  return out;
}

Header CoopHeader() {
  Header h;
  h.producer = "hunt 0.1.0";
  h.source = "play --mode coop";
  h.device = "device-1";
  h.seed = 7;
  h.frameStep = 1.0 / 60;
  h.server = "127.0.0.1:5055";
  h.screenWidth = 1170;
  h.screenHeight = 2532;
  return h;
}

// A minute of co-op, every frame's records made in advance so that only the writer is timed.
const std::vector<std::vector<Record>>& Minute() {
  static const std::vector<std::vector<Record>> frames = [] {
    Random rnd;
    std::vector<std::vector<Record>> out;
    for (std::uint64_t f = 1; f <= kFramesPerMinute; ++f) out.push_back(FrameRecords(rnd, f));
    return out;
  }();
  return frames;
}

void BM_RecordCoopMinute(benchmark::State& state) {
  const auto& minute = Minute();
  TempDir dir;
  std::vector<double> frameMicros;
  double raw = 0, compressed = 0;
  for (auto _ : state) {
    std::string error;
    auto w = RecordingWriter::Open(dir.path(), CoopHeader(), &error);
    if (!w) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (const auto& frame : minute) {
      const auto start = std::chrono::steady_clock::now();
      for (const Record& r : frame) w->Add(r);
      w->Flush();
      frameMicros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (!w->Close("", &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    raw = static_cast<double>(w->stats().rawBytes);
    compressed = static_cast<double>(w->stats().compressedBytes);
  }
  std::sort(frameMicros.begin(), frameMicros.end());
  state.counters["frame_mean_us"] =
      std::accumulate(frameMicros.begin(), frameMicros.end(), 0.0) / static_cast<double>(frameMicros.size());
  state.counters["frame_p99_us"] = frameMicros[frameMicros.size() * 99 / 100];
  state.counters["raw_KiB_per_min"] = raw / 1024;
  state.counters["compressed_KiB_per_min"] = compressed / 1024;
  state.counters["ratio"] = raw / compressed;
}
BENCHMARK(BM_RecordCoopMinute)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadCoopMinute(benchmark::State& state) {
  Recording rec{CoopHeader(), {}};
  for (const auto& frame : Minute()) rec.records.insert(rec.records.end(), frame.begin(), frame.end());
  rec.records.push_back(EndRecord{kFramesPerMinute, ""});
  const std::vector<std::uint8_t> file = EncodeRecording(rec);
  std::vector<std::uint8_t> raw;
  for (const Record& r : rec.records) AppendRecord(raw, r);
  for (auto _ : state) {
    ReadResult r = ReadRecording(file);
    if (!r.ok()) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(r.recording->records.data());
  }
  state.counters["raw_MB_per_s"] =
      benchmark::Counter(static_cast<double>(raw.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["file_MB_per_s"] =
      benchmark::Counter(static_cast<double>(file.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["match_minutes_per_s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadCoopMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

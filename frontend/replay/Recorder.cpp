/*
 * Turns a world's run into a stream of records that can be replayed and compared. The Recorder
 * hooks into the world as its observer, as the room client's link source and as the remote
 * configuration's listener, and passes what it hears to a RecordSink, stamped with frame numbers.
 * Connections it opens are wrapped in a RecordingLink, which shares a Journal with the recorder so
 * that it can outlive it. Check adds hashes of the world's state, reduced to what changed. The
 * recorder belongs on a world that has run no frames, and Finish has to come while the sink still
 * exists.
 */
#include "frontend/replay/Recorder.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "engine/core/World.h"
#include "engine/prefs/PrefsStore.h"
#include "frontend/replay/RecordingWriter.h"
#include "frontend/replay/StateHash.h"
#include "game/profile/GameData.h"
#include "net/client/RoomClient.h"

namespace frontend::replay {

namespace {
std::uint64_t FramesOf(engine::World& w) { return static_cast<std::uint64_t>(w.time().frameCount); }
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string NowUtc() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  // With a four-digit year the text has 20 characters, well within the 32 bytes.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}
}  // namespace

void WriterSink::Add(const Record& record) {
  // The end record is held back and not written like the others: its reason is kept for whoever
  // closes the writer.
  if (const auto* end = std::get_if<EndRecord>(&record))
    endReason_ = end->reason;
  else
    writer_.Add(record);
}
void WriterSink::EndFrame() { writer_.Flush(); }

// What the recorder and the links it made share: links outlive the recorder in the room client.
struct Recorder::Journal {
  engine::World* world = nullptr;
  RecordSink* sink = nullptr;
  // Cleared by Recorder::Finish. The pointers in this struct are not owned, and linkCalls and
  // seconds point into the recorder's own stats_, so a link that lives longer must not follow them
  // after that.
  bool active = true;
  std::uint64_t* linkCalls = nullptr;
  double* seconds = nullptr;

  void Add(LinkRecord r) {
    if (!active) return;
    const Clock::time_point start = Clock::now();
    // The frame is stamped here, in one place, so the links need to know nothing about the world.
    r.frame = FramesOf(*world);
    sink->Add(std::move(r));
    ++*linkCalls;
    *seconds += Since(start);
  }
};

// Stands between the room client and the real link. A call goes to the real link first and its
// result is then journaled, so the client sees what it would see without a recorder. Once the
// journal is inactive the calls still go through, just unrecorded.
class Recorder::RecordingLink : public net::ClientLink {
 public:
  RecordingLink(std::shared_ptr<Journal> journal, std::uint32_t id, std::unique_ptr<net::ClientLink> real)
      : journal_(std::move(journal)), id_(id), real_(std::move(real)) {}

  net::LinkState State() const override {
    const net::LinkState s = real_->State();
    LinkRecord r = Make(LinkCall::State);
    r.state = static_cast<std::uint8_t>(s);
    journal_->Add(std::move(r));
    return s;
  }
  bool Send(std::span<const std::uint8_t> bytes, bool reliable) override {
    const bool ok = real_->Send(bytes, reliable);
    LinkRecord r = Make(LinkCall::Send);
    r.ok = ok;
    r.reliable = reliable;
    // A hash is enough for outgoing data: the game produces those bytes itself, so a later run can
    // be compared with them. Incoming messages cannot be produced again, which is why Poll keeps
    // them whole.
    r.hash = HashBytes(bytes.data(), bytes.size());
    journal_->Add(std::move(r));
    return ok;
  }
  bool Poll(std::vector<std::uint8_t>& message) override {
    const bool ok = real_->Poll(message);
    // The real link is asked right after a successful poll and the answer is kept. A poll that
    // finds nothing leaves the flag of the last message in place.
    lastReliable_ = ok ? real_->LastPolledReliable() : lastReliable_;
    LinkRecord r = Make(LinkCall::Poll);
    r.ok = ok;
    r.reliable = lastReliable_;
    // Copied, not moved, since the caller still needs the message. After a failed poll the buffer
    // is ignored, as it may hold older data.
    if (ok) r.bytes = message;
    journal_->Add(std::move(r));
    return ok;
  }
  // Answered from the stored flag and not journaled, because the Poll record already carries it.
  bool LastPolledReliable() const override { return lastReliable_; }
  void Disconnect() override {
    real_->Disconnect();
    journal_->Add(Make(LinkCall::Disconnect));
  }
  void Service(double nowSeconds) override {
    real_->Service(nowSeconds);
    journal_->Add(Make(LinkCall::Service));
  }

 private:
  LinkRecord Make(LinkCall call) const {
    LinkRecord r;
    r.call = call;
    r.link = id_;
    return r;
  }
  std::shared_ptr<Journal> journal_;
  std::uint32_t id_;
  std::unique_ptr<net::ClientLink> real_;
  bool lastReliable_ = true;
};

// Takes a snapshot of what the run starts from: seed, frame step, client settings, screen and
// stored preferences. Whatever should be in it has to be set before the call; later changes do not
// reach the header.
Header Recorder::HeaderOf(engine::World& world, const std::string& source, std::uint32_t checkEvery) {
  engine::WorldScope scope(world);
  Header h;
  h.producer = std::string("hunt ") + HUNT_VERSION;
  // Read without loading the configuration: recording must not change what the world does.
  h.gameVersion = GameData::ConfiguredVersion();
  h.configLoaded = *GameData::isDataCached;
  h.createdUtc = NowUtc();
  h.source = source;
  h.device = world.name();
  h.seed = world.random().seed();
  h.frameStep = world.frameStep();
  h.checkEvery = checkEvery;
  net::RoomClient& client = world.system<net::RoomClient>();
  const net::AppSettings& s = client.Settings();
  h.server = s.server;
  h.fixedRegion = s.fixedRegion;
  h.appId = s.appIdRealtime;
  h.appVersion = s.appVersion;
  h.useNameServer = s.useNameServer;
  h.rejoinSeconds = s.rejoinSeconds;
  h.nickName = client.NickName();
  h.screenWidth = world.application().screenWidth;
  h.screenHeight = world.application().screenHeight;
  for (const engine::PrefsStore::Entry& e : world.prefs().List()) {
    PrefEntry p;
    p.key = e.key;
    p.type = static_cast<std::uint8_t>(e.type);
    // An entry holds one kind of value, so at most one of these three matches; the other fields
    // keep their defaults and type tells which one counts.
    if (const int* i = std::get_if<int>(&e.value)) p.i = *i;
    if (const float* f = std::get_if<float>(&e.value)) p.f = *f;
    if (const std::string* t = std::get_if<std::string>(&e.value)) p.s = *t;
    h.prefs.push_back(std::move(p));
  }
  return h;
}

Recorder::Recorder(engine::World& world, RecordSink& sink, Header header)
    : world_(world), journal_(std::make_shared<Journal>()), header_(std::move(header)) {
  // This is a warning and not a refusal: the recording is still made, though it lacks the frames
  // that came before.
  if (FramesOf(world) != 0)
    world.log().Write(engine::LogLevel::Warning,
                      "recording: the world has already run frames; the recording will not replay");
  journal_->world = &world;
  journal_->sink = &sink;
  // The header goes out before the hooks below are set, so no record can reach the sink ahead of
  // it.
  sink.Begin(header_);
  journal_->linkCalls = &stats_.linkCalls;
  journal_->seconds = &stats_.observeSeconds;
  world.SetObserver(this);
  world.system<net::RoomClient>().SetLinkSource(this);
  world.system<services::RemoteConfig>().SetAnswerListener(this);
}

Recorder::~Recorder() { Finish(); }

void Recorder::Finish(const std::string& reason) {
  // Makes a second call do nothing, so the destructor can call Finish after an explicit one.
  if (finished_) return;
  // Makes sure that the last frame is checked, but not twice. With checkEvery 60, a run of 150
  // frames is checked at 60, 120 and 150, while one of 120 frames gets no extra check. With
  // checkEvery 0 this is the one check there is.
  if (FramesOf(world_) != lastCheck_) Check();
  journal_->sink->Add(EndRecord{FramesOf(world_), reason});
  journal_->sink->EndFrame();
  // Cleared after the end record is out and before the recorder can go away, so that links still
  // held by the client stop writing.
  journal_->active = false;
  finished_ = true;
  // Another observer may have taken the place in the meantime, and that one is left alone.
  if (world_.observer() == this) world_.SetObserver(nullptr);
  // Uses findSystem because the system may not be there; then there is nothing to detach.
  if (auto* client = world_.findSystem<net::RoomClient>()) client->SetLinkSource(nullptr);
  if (auto* rc = world_.findSystem<services::RemoteConfig>()) rc->SetAnswerListener(nullptr);
}

void Recorder::OnFrameBegin(engine::World& world, double realDelta) {
  if (finished_) return;
  const Clock::time_point start = Clock::now();
  const auto& app = world.application();
  // The world's counter has not moved yet when a frame begins, hence the + 1: the first frame sees
  // 0 and is recorded as 1, the number that OnFrameEnd reads for it. The time step and screen size
  // come from outside the game, so they are stored with the frame.
  journal_->sink->Add(FrameRecord{FramesOf(world) + 1, realDelta, app.screenWidth, app.screenHeight});
  ++stats_.frames;
  stats_.observeSeconds += Since(start);
}

void Recorder::OnFrameEnd(engine::World& world) {
  if (finished_) return;
  const Clock::time_point start = Clock::now();
  const std::uint64_t frame = FramesOf(world);
  // The test for 0 also guards the modulo. Check comes before EndFrame so that its record belongs
  // to this frame, and its time counts in both checkSeconds and observeSeconds.
  if (header_.checkEvery > 0 && frame % header_.checkEvery == 0) Check();
  journal_->sink->EndFrame();
  stats_.observeSeconds += Since(start);
}

void Recorder::Check() {
  const Clock::time_point start = Clock::now();
  const WorldState state = HashWorld(world_);
  CheckRecord r;
  r.frame = FramesOf(world_);
  r.total = state.total;
  r.profile = state.profile;
  // Only what changed since the previous check: both lists are in creation order.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> now;
  now.reserve(state.objects.size());
  std::size_t j = 0;
  // Walks both lists like a merge, which works only while both are ordered by rising object
  // number. With 3, 5, 8 before and 3, 5, 9 now, where 5 has a new hash: 3 is skipped, 5 is listed
  // as changed, 8 is removed when 9 is reached, and 9 is listed as new.
  for (const ObjectState& o : state.objects) {
    now.emplace_back(o.object, o.hash);
    while (j < previous_.size() && previous_[j].first < o.object) r.removed.push_back(previous_[j++].first);
    const bool known = j < previous_.size() && previous_[j].first == o.object;
    // The name is stored just when an object first appears; later changes carry an empty name. In
    // the first check there is nothing to compare with, so the whole world is listed.
    if (!known || previous_[j].second != o.hash) r.changed.push_back({o.object, o.hash, known ? "" : *o.name});
    if (known) ++j;
  }
  // Whatever is left has a higher number than the last current object, so it is gone too.
  for (; j < previous_.size(); ++j) r.removed.push_back(previous_[j].first);
  previous_ = std::move(now);
  lastCheck_ = r.frame;
  journal_->sink->Add(std::move(r));
  ++stats_.checks;
  stats_.checkSeconds += Since(start);
}

void Recorder::OnInput(engine::World& world, const engine::InputEvent& input) {
  if (finished_) return;
  const Clock::time_point start = Clock::now();
  InputRecord r;
  // Input that arrives between two frames carries the number of the finished one: given after
  // frame 7 and before frame 8, it is stamped 7.
  r.frame = FramesOf(world);
  r.kind = input.kind;
  r.target = input.target;
  r.args.reserve(input.args.size());
  for (const engine::Variant& v : input.args) r.args.push_back(ToValue(v));
  journal_->sink->Add(std::move(r));
  ++stats_.inputs;
  stats_.observeSeconds += Since(start);
}

std::unique_ptr<net::ClientLink> Recorder::Connect(std::string_view address, std::string_view region,
                                                   std::string* error) {
  // A local string receives the reason, so it is recorded even if the caller passes no error
  // pointer.
  std::string why;
  std::unique_ptr<net::ClientLink> link = net::LinkFactory::Connect(address, region, &why);
  LinkRecord r;
  r.call = LinkCall::Connect;
  // Link numbers are used up by successful connections alone; a failed attempt is recorded with 0.
  r.link = link ? ++nextLink_ : 0;
  r.ok = link != nullptr;
  r.address = std::string(address);
  r.region = std::string(region);
  r.error = why;
  journal_->Add(std::move(r));
  if (error) *error = why;
  // A failed connection returns null, and after Finish the bare link is handed out, as there is
  // nothing left to record.
  if (!link || !journal_->active) return link;
  return std::make_unique<RecordingLink>(journal_, nextLink_, std::move(link));
}

void Recorder::OnRemoteAnswer(const services::RemoteAnswer& a) {
  if (finished_) return;
  const Clock::time_point start = Clock::now();
  journal_->sink->Add(RemoteRecord{FramesOf(world_), a.request, a.status, a.body, a.error, a.cached, a.cacheError});
  stats_.observeSeconds += Since(start);
}

std::vector<net::RegionInfo> Recorder::Regions(std::string_view address) {
  std::vector<net::RegionInfo> regions = net::LinkFactory::Regions(address);
  LinkRecord r;
  r.call = LinkCall::Regions;
  r.address = std::string(address);
  for (const net::RegionInfo& i : regions) r.regions.push_back({i.code, i.pingMs});
  journal_->Add(std::move(r));
  return regions;
}

// ---- input arguments

Value ToValue(const engine::Variant& v) {
  Value out;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          out.type = Value::Type::Bool, out.b = x;
        } else if constexpr (std::is_same_v<T, int>) {
          out.type = Value::Type::Int, out.i = x;
        } else if constexpr (std::is_same_v<T, float>) {
          out.type = Value::Type::Float, out.f = x;
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.type = Value::Type::String, out.s = x;
        } else if constexpr (std::is_same_v<T, engine::EnumValue>) {
          // Number, name and type are all stored, but FromValue uses the name, so that is the part
          // that has to stay valid for a replay.
          out.type = Value::Type::Enum, out.i = x.value;
          out.s = std::string(x.name());
          out.enumType = x.type ? x.type->name : "";
        } else if constexpr (std::is_same_v<T, engine::Vector2>) {
          out.type = Value::Type::Vector2, out.v = {x.x, x.y, 0, 0};
        } else if constexpr (std::is_same_v<T, engine::Vector3>) {
          out.type = Value::Type::Vector3, out.v = {x.x, x.y, x.z, 0};
        } else if constexpr (std::is_same_v<T, engine::Quaternion>) {
          out.type = Value::Type::Quaternion, out.v = {x.x, x.y, x.z, x.w};
        } else if constexpr (std::is_same_v<T, engine::Color>) {
          out.type = Value::Type::Color, out.v = {x.r, x.g, x.b, x.a};
        } else if constexpr (std::is_same_v<T, engine::Ref<engine::Object>>) {
          // A pointer means nothing in another run, so the object is stored as a target that can
          // be looked up again. A null reference fails both casts and leaves out as it was
          // constructed.
          if (auto* c = dynamic_cast<const engine::Component*>(x.get())) {
            out.type = Value::Type::Ref, out.ref = engine::TargetOf(*c);
          } else if (auto* g = dynamic_cast<const engine::GameObject*>(x.get())) {
            out.type = Value::Type::Ref, out.ref = engine::TargetOf(*g);
          }
        } else if constexpr (std::is_same_v<T, engine::PlayerId>) {
          out.type = Value::Type::Player, out.i = x.actorNumber;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const engine::Variant::List>>) {
          out.type = Value::Type::List;
          // A null list pointer becomes an empty list, so the two can no longer be told apart
          // afterwards.
          if (x)
            for (const engine::Variant& e : *x) out.list.push_back(ToValue(e));
        }
      },
      v.v);
  return out;
}

// Rebuilds an argument for the given world. It is not an exact inverse of ToValue: an enumeration
// comes back as a string, and references are looked up in this world.
engine::Variant FromValue(engine::World& world, const Value& v) {
  switch (v.type) {
    case Value::Type::Null: return {};
    case Value::Type::Bool: return engine::Variant(v.b);
    case Value::Type::Int: return engine::Variant(static_cast<int>(v.i));
    case Value::Type::Float: return engine::Variant(static_cast<float>(v.f));
    case Value::Type::String: return engine::Variant(v.s);
    case Value::Type::Enum: return engine::Variant(v.s);  // converted to the parameter's enumeration by name
    case Value::Type::Vector2: return engine::Variant(engine::Vector2{v.v[0], v.v[1]});
    case Value::Type::Vector3: return engine::Variant(engine::Vector3{v.v[0], v.v[1], v.v[2]});
    case Value::Type::Quaternion: return engine::Variant(engine::Quaternion{v.v[0], v.v[1], v.v[2], v.v[3]});
    case Value::Type::Color: return engine::Variant(engine::Color{v.v[0], v.v[1], v.v[2], v.v[3]});
    case Value::Type::Ref:
      // The component name decides what is looked up: if it is empty, the target is the game
      // object itself.
      if (!v.ref.component.empty())
        return engine::Variant(static_cast<engine::Object*>(engine::ResolveComponent(world, v.ref)));
      return engine::Variant(static_cast<engine::Object*>(engine::ResolveObject(world, v.ref)));
    case Value::Type::Player: return engine::Variant(engine::PlayerId{static_cast<int>(v.i)});
    case Value::Type::List: {
      engine::Variant::List list;
      for (const Value& e : v.list) list.push_back(FromValue(world, e));
      return engine::Variant(std::move(list));
    }
  }
  // Reached when type holds a value outside the enumerators; the result is then an empty variant,
  // as for Null.
  return {};
}

}  // namespace frontend::replay

/*
 * Rebuilds the recorded world from the recording's header and drives it through the records in
 * order. Step feeds inputs and handles state checks until it meets a frame record, then runs one
 * world frame. During that frame the room client calls back into Impl, its link source, where each
 * call must match the next link record and receives the recorded answer instead of using a
 * network. Both directions advance one shared cursor, so the order of calls is itself compared.
 * The first mismatch is stored as the divergence, after which nothing more is played.
 */
#include "frontend/replay/Replayer.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "engine/core/World.h"
#include "engine/prefs/PrefsStore.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "frontend/replay/Recorder.h"
#include "frontend/replay/StateHash.h"
#include "game/profile/GameData.h"
#include "net/client/LinkFactory.h"
#include "net/client/RoomClient.h"
#include "services/ads/AdNetwork.h"
#include "services/remoteconfig/RemoteConfig.h"

namespace frontend::replay {

namespace {
std::uint64_t FramesOf(engine::World& w) { return static_cast<std::uint64_t>(w.time().frameCount); }

// Connect and Regions are expected without a link number, so the address tells them apart; the
// other calls are named by their link.
std::string Describe(const LinkRecord& r) {
  return r.call == LinkCall::Connect || r.call == LinkCall::Regions
             ? fmt::format("{} to \"{}\"", LinkCallName(r.call), r.address)
             : fmt::format("{} on link {}", LinkCallName(r.call), r.link);
}

std::string Describe(const Record& r) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, FrameRecord>) return fmt::format("frame {}", x.frame);
        if constexpr (std::is_same_v<T, InputRecord>) return fmt::format("the input {}", engine::InputKindName(x.kind));
        // This picks the LinkRecord overload above, not this function again, because an exact
        // match beats the conversion to the variant.
        if constexpr (std::is_same_v<T, LinkRecord>) return "the link call " + Describe(x);
        if constexpr (std::is_same_v<T, CheckRecord>) return fmt::format("the state check of frame {}", x.frame);
        if constexpr (std::is_same_v<T, EndRecord>) return "the end";
        if constexpr (std::is_same_v<T, RemoteRecord>)
          return fmt::format("the remote configuration's answer to request {}", x.request);
        return "?";
      },
      r);
}

// These three read an argument by position and give 0 or an empty string when the record has
// fewer, so a short record never reads past the end. They do not look at the value's type.
float F(const InputRecord& r, std::size_t i) { return i < r.args.size() ? static_cast<float>(r.args[i].f) : 0.0f; }
std::int64_t I(const InputRecord& r, std::size_t i) { return i < r.args.size() ? r.args[i].i : 0; }
const std::string& S(const InputRecord& r, std::size_t i) {
  static const std::string none;
  return i < r.args.size() ? r.args[i].s : none;
}

}  // namespace

// The state of one replay, which also acts as the room client's link source. It reads the records
// through its owner, so the Replayer must outlive it.
struct Replayer::Impl : net::LinkSource {
  Replayer& owner;
  Prepare prepare;
  ReplayOptions options;
  std::unique_ptr<engine::World> world;
  // Index of the next record not yet used. Step, Expect and FeedRemote all move it, so code that
  // handles a record must advance it exactly once.
  std::size_t cursor = 0;
  std::uint64_t frames = 0, total = 0, inputs = 0;
  double seconds = 0;
  int checks = 0;
  // Set by the End record or when the records run out. Expect then answers nothing more and Step
  // plays nothing more.
  bool finished = false;
  bool closing = false;  ///< the world shuts down: its last link calls are not compared
  std::optional<Divergence> divergence;
  // Each check lists only what changed since the one before; Verify adds these up here, by object
  // id, into the latest hash and name.
  std::map<std::uint64_t, std::pair<std::uint32_t, std::string>> recorded;  ///< the recorded objects' hashes

  class ReplayLink;

  Impl(Replayer& o, Prepare p, ReplayOptions opt) : owner(o), prepare(std::move(p)), options(std::move(opt)) {}

  const std::vector<Record>& records() const { return owner.recording_->records; }

  // Only the first divergence is kept, since later differences would mostly follow from it. Its
  // frame is the world's own frame count at that moment.
  void Diverge(std::string what, std::vector<std::string> objects = {}) {
    if (divergence) return;
    const std::uint64_t frame = world ? FramesOf(*world) : 0;
    divergence = Divergence{frame, std::move(what), std::move(objects)};
  }

  /// The next record when it is the link call `call` (on `link`, when not 0); else a divergence.
  const LinkRecord* Expect(LinkCall call, std::uint32_t link) {
    // In these states the call gets null and the cursor stays put; the callers turn null into a
    // neutral answer such as a disconnected link or an empty list.
    if (divergence || closing || finished) return nullptr;
    FeedRemote();  // answers that came before this call in the recording
    if (cursor >= records().size()) {
      // Only a recording cut short (a crash, a full disk) ends inside a frame: the replay stops
      // there, with what it had.
      finished = true;
      return nullptr;
    }
    const auto* r = std::get_if<LinkRecord>(&records()[cursor]);
    // The cursor has not moved yet, so the message can describe the record that was expected. Link
    // 0 matches any link, for calls made before a link exists.
    if (!r || r->call != call || (link != 0 && r->link != link)) {
      Diverge(fmt::format("the room client made the link call {} on link {} where the recording has {}",
                          LinkCallName(call), link, Describe(records()[cursor])));
      return nullptr;
    }
    ++cursor;
    return r;
  }

  std::unique_ptr<net::ClientLink> Connect(std::string_view address, std::string_view region,
                                           std::string* error) override;
  std::vector<net::RegionInfo> Regions(std::string_view address) override {
    std::vector<net::RegionInfo> out;
    // Without a matching record the list is empty. A different address is a divergence, but the
    // recorded regions are still returned so that the caller can finish its frame.
    if (const LinkRecord* r = Expect(LinkCall::Regions, 0)) {
      if (r->address != address)
        Diverge(fmt::format("the room client asked for the regions of \"{}\" where the recording has \"{}\"", address,
                            r->address));
      for (const RegionEntry& e : r->regions) out.push_back({e.code, e.pingMs});
    }
    return out;
  }

  /// Gives the remote configuration the answers that come next in the recording.
  void FeedRemote() {
    while (!divergence && cursor < records().size()) {
      // Stops at the first record of another kind, so answers separated by an input or a link call
      // are handed over only when the cursor reaches them.
      const auto* r = std::get_if<RemoteRecord>(&records()[cursor]);
      if (!r) return;
      ++cursor;
      services::RemoteAnswer a{r->request, r->status, r->body, r->error, r->cached, r->cacheError};
      if (!world->system<services::RemoteConfig>().Answer(a))
        Diverge(fmt::format("the recording answers remote configuration request {}, which the replay did not make",
                            r->request));
    }
  }

  void Build();
  void Feed(const InputRecord& r);
  void Verify(const CheckRecord& r);
  bool Step();
};

// A link made only of records: each call but LastPolledReliable uses up one record, so the client
// must make the same calls in the same order as when recorded. It holds a reference to Impl and
// must be destroyed before it.
class Replayer::Impl::ReplayLink : public net::ClientLink {
 public:
  ReplayLink(Impl& impl, std::uint32_t id) : impl_(impl), id_(id) {}
  net::LinkState State() const override {
    const LinkRecord* r = impl_.Expect(LinkCall::State, id_);
    if (r) last_ = static_cast<net::LinkState>(r->state);
    return r ? last_ : net::LinkState::Disconnected;
  }
  bool Send(std::span<const std::uint8_t> bytes, bool reliable) override {
    const LinkRecord* r = impl_.Expect(LinkCall::Send, id_);
    // Only the hash and the reliable flag of the sent message are compared. Even on a mismatch
    // this call returns the recorded result; later calls find the divergence and get null from
    // Expect.
    if (!r) return false;
    // What the device sends follows from what it was given: a different message is a divergence.
    if (r->hash != HashBytes(bytes.data(), bytes.size()) || r->reliable != reliable)
      impl_.Diverge(fmt::format("the device sent a different message on link {} than it did when recorded", id_));
    return r->ok;
  }
  bool Poll(std::vector<std::uint8_t>& message) override {
    const LinkRecord* r = impl_.Expect(LinkCall::Poll, id_);
    // A poll that found no message was recorded too, with `ok` false: it uses up its record and
    // leaves `message` as it was.
    if (!r || !r->ok) return false;
    message = r->bytes;
    reliable_ = r->reliable;
    return true;
  }
  bool LastPolledReliable() const override { return reliable_; }
  // Disconnect and Service have nothing to give back; they only check that the call comes at its
  // recorded place. The time passed to Service is not compared.
  void Disconnect() override { impl_.Expect(LinkCall::Disconnect, id_); }
  void Service(double) override { impl_.Expect(LinkCall::Service, id_); }

 private:
  Impl& impl_;
  std::uint32_t id_;
  mutable net::LinkState last_ = net::LinkState::Connecting;
  bool reliable_ = true;
};

std::unique_ptr<net::ClientLink> Replayer::Impl::Connect(std::string_view address, std::string_view region,
                                                         std::string* error) {
  // A recorded failure is played back as a failure, with its error text. A success gives a link
  // with the recorded number, which its later calls are matched against.
  const LinkRecord* r = Expect(LinkCall::Connect, 0);
  if (!r) {
    if (error) *error = divergence ? "the replay has diverged from the recording" : "the recording ends here";
    return nullptr;
  }
  if (r->address != address || r->region != region)
    Diverge(fmt::format("the room client connected to \"{}\" (region \"{}\") where the recording has \"{}\" (\"{}\")",
                        address, region, r->address, r->region));
  if (!r->ok) {
    if (error) *error = r->error;
    return nullptr;
  }
  return std::make_unique<ReplayLink>(*this, r->link);
}

// Prepares the world in a fixed order: preferences and options before it is created, the screen
// size before `prepare` runs, and the connection settings after it, so that the recorded values
// replace any that `prepare` set.
void Replayer::Impl::Build() {
  const Header& h = owner.recording_->header;
  engine::WorldOptions o;
  o.name = h.device;
  o.seed = h.seed;
  // A header without a positive step falls back to 60 frames a second. The frames played by Step
  // use their own recorded `dt`.
  o.frameStep = h.frameStep > 0 ? h.frameStep : 1.0 / 60.0;
  o.prefs = engine::PrefsStore::InMemory();
  // The preferences come from the header, not from this machine, and must be filled in before the
  // options move into the world. Any type other than Int or Float is stored as a string.
  for (const PrefEntry& p : h.prefs) {
    if (p.type == static_cast<std::uint8_t>(engine::PrefType::Int))
      o.prefs->SetInt(p.key, static_cast<int>(p.i));
    else if (p.type == static_cast<std::uint8_t>(engine::PrefType::Float))
      o.prefs->SetFloat(p.key, static_cast<float>(p.f));
    else
      o.prefs->SetString(p.key, p.s);
  }
  world = std::make_unique<engine::World>(std::move(o));
  engine::WorldScope scope(*world);
  world->application().screenWidth = h.screenWidth;
  world->application().screenHeight = h.screenHeight;
  if (prepare) prepare(*world);
  // The recorded world had its game configuration loaded already (a headless device reads it
  // when it is added), or not (the windowed game loads it in its first scenes).
  if (h.configLoaded) GameData::Instance();
  net::RoomClient& client = world->system<net::RoomClient>();
  net::AppSettings& s = client.Settings();
  s.server = h.server;
  s.fixedRegion = h.fixedRegion;
  s.appIdRealtime = h.appId;
  s.appVersion = h.appVersion;
  s.useNameServer = h.useNameServer;
  s.rejoinSeconds = h.rejoinSeconds;
  client.SetNickName(h.nickName);
  // From here on the client's link calls come to Expect, so this waits until the settings they
  // depend on are in place.
  client.SetLinkSource(this);
  world->system<services::RemoteConfig>().SetReplaying(true);
  // Counts the frames actually present, so for a cut recording the total is what was saved, not
  // the length of the match.
  for (const Record& r : records())
    if (std::holds_alternative<FrameRecord>(r)) ++total;
}

// Repeats one recorded input on the world. It counts as fed even when its target cannot be found,
// which is a divergence.
void Replayer::Impl::Feed(const InputRecord& r) {
  engine::World& w = *world;
  engine::WorldScope scope(w);
  ++inputs;
  using K = engine::InputKind;
  // Pointer, pause, scene and advertisement inputs go to the world or its systems, and an
  // operation on object 0 is a static call. Every other kind needs a component, so `c` is not null
  // in their cases below.
  const bool needsTarget = r.kind != K::PointerDown && r.kind != K::PointerMove && r.kind != K::PointerUp &&
                           r.kind != K::Pause && r.kind != K::LoadScene && r.kind != K::AdControl &&
                           !(r.kind == K::Operation && r.target.object == 0);
  engine::Component* c = needsTarget ? engine::ResolveComponent(w, r.target) : nullptr;
  if (needsTarget && !c) {
    Diverge(fmt::format("the input {} goes to {} #{} of object #{}, which the replay does not have",
                        engine::InputKindName(r.kind), r.target.component, r.target.index, r.target.object));
    return;
  }
  // Each cast checks that the component has the type its input expects; with another type the
  // input has no effect.
  switch (r.kind) {
    case K::Axis:
      if (auto* j = dynamic_cast<engine::Joystick*>(c)) j->SetAxis(F(r, 0), F(r, 1));
      break;
    case K::Drag:
      if (auto* p = dynamic_cast<engine::TouchPad*>(c)) p->AddDelta(F(r, 0), F(r, 1));
      break;
    case K::ButtonDown:
      if (auto* b = dynamic_cast<engine::TouchButton*>(c)) b->Press();
      break;
    case K::ButtonUp:
      if (auto* b = dynamic_cast<engine::TouchButton*>(c)) b->Release();
      break;
    case K::Press:
      if (auto* b = dynamic_cast<engine::Button*>(c))
        b->Press();
      else if (auto* t = dynamic_cast<engine::Toggle*>(c))
        t->Press();
      break;
    case K::Slide:
      if (auto* s = dynamic_cast<engine::Slider*>(c)) s->SetByUser(F(r, 0));
      break;
    case K::Choose:
      if (auto* d = dynamic_cast<engine::Dropdown*>(c)) d->SetByUser(static_cast<int>(I(r, 0)));
      break;
    case K::ListShow:
      if (auto* d = dynamic_cast<engine::Dropdown*>(c)) d->Show();
      break;
    case K::ListHide:
      if (auto* d = dynamic_cast<engine::Dropdown*>(c)) d->Hide();
      break;
    case K::Type:
      if (auto* f = dynamic_cast<engine::InputField*>(c)) f->SetByUser(S(r, 0));
      break;
    case K::SetText:
      if (auto* f = dynamic_cast<engine::InputField*>(c)) f->setText(S(r, 0));
      break;
    case K::Submit:
      if (auto* f = dynamic_cast<engine::InputField*>(c)) f->Submit();
      break;
    case K::PointerDown:
      w.system<engine::EventSystem>().PointerDown({F(r, 0), F(r, 1)}, static_cast<int>(I(r, 2)));
      break;
    case K::PointerMove:
      w.system<engine::EventSystem>().PointerMove({F(r, 0), F(r, 1)}, static_cast<int>(I(r, 2)));
      break;
    case K::PointerUp: w.system<engine::EventSystem>().PointerUp({F(r, 0), F(r, 1)}, static_cast<int>(I(r, 2))); break;
    case K::Pause: w.SetPaused(!r.args.empty() && r.args[0].b); break;
    case K::LoadScene:
      // A scene was recorded either by number or by name; the type of the first value decides
      // which, and anything but an Int is read as a name.
      if (!r.args.empty() && r.args[0].type == Value::Type::Int)
        w.scenes().LoadScene(static_cast<int>(r.args[0].i));
      else
        w.scenes().LoadScene(S(r, 0));
      break;
    case K::Operation: {
      std::vector<engine::Variant> args;
      // Value 0 is the operation's name, so the arguments start at 1: values {"Reload", 2} call
      // "Reload" with the single argument 2.
      for (std::size_t i = 1; i < r.args.size(); ++i) args.push_back(FromValue(w, r.args[i]));
      std::string error;
      bool ok = false;
      if (c) {
        ok = c->typeInfo().Invoke(*c, S(r, 0), args, nullptr, &error);
      } else if (const engine::TypeInfo* t = engine::FindType(r.target.component)) {
        ok = t->InvokeStatic(S(r, 0), args, nullptr, &error);
      } else {
        error = "no such type";
      }
      // A failed call is only logged and is not a divergence by itself, so the replay goes on.
      if (!ok)
        w.log().Write(engine::LogLevel::Warning,
                      fmt::format("replay: {}.{} failed as recorded: {}", r.target.component, S(r, 0), error));
      break;
    }
    case K::FieldWrite:
      // Value 0 names the field and value 1 is what to write. An unknown field or a record without
      // a value writes nothing.
      if (const engine::FieldInfo* f = c->typeInfo().findField(S(r, 0)); f && r.args.size() > 1)
        f->set(*c, FromValue(w, r.args[1]));
      break;
    case K::AdControl: {
      services::AdNetwork& ads = w.system<services::AdNetwork>();
      const std::string& word = S(r, 0);
      if (word == "close")
        ads.PressClose();
      else if (word == "click")
        ads.Click();
      else if (word == "watch")
        ads.Watch();
      else if (word == "close-early")
        ads.CloseEarly();
      else if (word == "dismiss")
        ads.DismissAll();
      break;
    }
  }
}

// Brings the recorded hashes up to date, then compares them with the world when verifying. The
// update comes first because a check holds only changes: skipping one would leave stale hashes for
// all the checks after it.
void Replayer::Impl::Verify(const CheckRecord& r) {
  for (std::uint64_t gone : r.removed) recorded.erase(gone);
  for (const ObjectHash& o : r.changed) {
    auto& entry = recorded[o.object];
    entry.first = o.hash;
    // An empty name means that the check did not repeat it, so the one learned earlier stays.
    if (!o.name.empty()) entry.second = o.name;
  }
  if (!options.verify) return;
  if (r.frame != FramesOf(*world)) {
    Diverge(fmt::format("the recording checks frame {} where the replay is at frame {}", r.frame, FramesOf(*world)));
    return;
  }
  const WorldState now = HashWorld(*world);
  // Equal totals settle the check, so the search through the objects below runs only after a
  // mismatch.
  if (now.total == r.total) {
    ++checks;
    return;
  }
  std::vector<std::string> objects;
  // Uses the live object's name when there is one, else the last recorded one, else "?". The
  // number shown is one less than the id, so id 8 prints as "#7".
  auto nameOf = [&](std::uint64_t id, const std::string* live) {
    const std::string& name = live ? *live : recorded.count(id) ? recorded[id].second : std::string("?");
    return fmt::format("{} #{}", name, id - 1);
  };
  std::size_t missing = 0;
  for (const ObjectState& o : now.objects) {
    // Catches both objects the recording does not know and objects whose hash differs.
    auto it = recorded.find(o.object);
    if (it == recorded.end() || it->second.first != o.hash) objects.push_back(nameOf(o.object, o.name));
  }
  for (const auto& [id, entry] : recorded) {
    // This looks through all live objects for each recorded one, which is slow for large worlds
    // but happens at most once, since the divergence ends the replay.
    const bool live =
        std::any_of(now.objects.begin(), now.objects.end(), [id = id](const ObjectState& o) { return o.object == id; });
    if (!live) {
      objects.push_back(nameOf(id, nullptr) + " (missing from the replay)");
      ++missing;
    }
  }
  // Taken before the preferences line is added, so it counts objects only. With 40 live objects,
  // one of them changed, and 2 missing, the message says "3 of 42 objects".
  const std::size_t differing = objects.size();
  if (now.profile != r.profile) objects.push_back("the stored preferences");
  Diverge(fmt::format("the state after frame {} differs from the recording ({} of {} objects{})", r.frame, differing,
                      now.objects.size() + missing, now.profile != r.profile ? ", and the stored preferences" : ""),
          std::move(objects));
}

// Plays up to and including the next frame, and returns true only when that frame ran without a
// divergence. False means the end or a divergence, though inputs and checks may still have been
// handled on the way.
bool Replayer::Impl::Step() {
  while (!divergence && !finished && cursor < records().size()) {
    const Record& record = records()[cursor];
    if (const auto* input = std::get_if<InputRecord>(&record)) {
      // The cursor moves before the input is fed: if the input makes the room client call a link,
      // Expect must find the record after the input, not the input itself.
      ++cursor;
      Feed(*input);
    } else if (const auto* check = std::get_if<CheckRecord>(&record)) {
      ++cursor;
      Verify(*check);
    } else if (const auto* frame = std::get_if<FrameRecord>(&record)) {
      // Frame records must follow the world's own count without a gap: after world frame 41 only
      // frame 42 is accepted.
      if (frame->frame != FramesOf(*world) + 1) {
        Diverge(fmt::format("the recording has frame {} where the replay plays frame {}", frame->frame,
                            FramesOf(*world) + 1));
        break;
      }
      // Moved past the frame record before the world runs, because the link calls made inside the
      // frame are matched with the records that follow it.
      ++cursor;
      // The remote configuration's answers recorded in this frame reach it where they did: as
      // the frame starts, through the dispatcher.
      world->dispatcher().Enqueue([this] { FeedRemote(); });
      // Each frame carries its screen size, set before the step so that the frame runs with the
      // size it had when recorded.
      world->application().screenWidth = frame->screenWidth;
      world->application().screenHeight = frame->screenHeight;
      world->Step(frame->dt);
      ++frames;
      seconds += frame->dt;
      // The hook runs before the frame's check is compared, so a hook that changes hashed state
      // would make the replay diverge.
      if (options.afterFrame) options.afterFrame(*world);
      // The frame's own check follows it at once.
      while (!divergence && cursor < records().size() && std::holds_alternative<CheckRecord>(records()[cursor]))
        Verify(std::get<CheckRecord>(records()[cursor++]));
      return !divergence;
    } else if (std::holds_alternative<RemoteRecord>(record)) {
      // Reached for answers that stand outside a frame's own processing; FeedRemote moves the
      // cursor past them.
      FeedRemote();
    } else if (std::holds_alternative<EndRecord>(record)) {
      ++cursor;
      finished = true;
    } else {
      // What remains is a link record. The client uses up its own link records while it runs, so
      // one left here is a call that it made when recorded but not now.
      Diverge("the recording has " + Describe(record) + " that the replay's room client did not make");
    }
  }
  // A recording that was cut has no End record, so running out of records finishes the replay as
  // well.
  if (cursor >= records().size()) finished = true;
  return false;
}

Replayer::Replayer(std::shared_ptr<const Recording> recording, Prepare prepare, ReplayOptions options)
    : recording_(std::move(recording)), impl_(std::make_unique<Impl>(*this, std::move(prepare), std::move(options))) {
  // Called from the body, once `recording_` and `impl_` are both set, because Build reads the
  // header through the owner.
  impl_->Build();
}

Replayer::~Replayer() {
  // Shutting down makes the client call its links again, with no records to match; `closing` keeps
  // those calls from counting as a divergence. The world goes before Impl, since its links and
  // link source refer to Impl.
  impl_->closing = true;
  if (impl_->world) impl_->world->Shutdown();
  impl_->world.reset();
}

bool Replayer::Step() { return impl_->Step(); }

// Does nothing when `frame` was already reached, and stops short of it at the end of the recording
// or at a divergence.
void Replayer::PlayTo(std::uint64_t frame) {
  while (impl_->frames < frame && impl_->Step()) {}
}

// True means that nothing diverged, not that the recording was whole: one that was cut also
// returns true if it matched as far as it went.
bool Replayer::PlayToEnd() {
  while (impl_->Step()) {}
  // Trailing inputs, checks and the End record.
  impl_->Step();
  return !impl_->divergence;
}

engine::World& Replayer::world() { return *impl_->world; }
std::uint64_t Replayer::frame() const { return impl_->frames; }
std::uint64_t Replayer::totalFrames() const { return impl_->total; }
double Replayer::seconds() const { return impl_->seconds; }
bool Replayer::finished() const { return impl_->finished; }
const std::optional<Divergence>& Replayer::divergence() const { return impl_->divergence; }
int Replayer::checksPassed() const { return impl_->checks; }
std::uint64_t Replayer::inputsFed() const { return impl_->inputs; }

}  // namespace frontend::replay

/*
 * Builds small worlds in code so that a scenario script can be run against known objects. RunText
 * passes RegisterTestScenes to the runner as its prepare step, which hands the scene builders to
 * the world's scene list. TestBoard is the shared state of the arena: widget listeners change its
 * coins and speed, touch controls change its counters, and Reflect publishes fields and methods by
 * name. Most other effects show up as log lines or analytics events.
 */
#pragma once
// Small scenes for the scenario runner's tests, registered on each device the runner makes:
//   "Splash" (0)   a boot object that notes a first launch and moves on to "Arena" after 2 s
//   "Arena"  (1)   a canvas with one widget of each kind, a TestBoard bound to them, tagged rocks
//   "GamePlay" (2) the local avatar (a NetworkPlayer on a scene view) and a trigger zone

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/World.h"
#include "engine/physics/Collider.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "frontend/scenario/ScenarioRunner.h"
#include "game/profile/PlayerProperties.h"
#include "net/client/Player.h"
#include "net/views/NetworkView.h"
#include "services/ads/AdNetwork.h"
#include "services/analytics/Analytics.h"

namespace scenario_test {

enum class Phase { Waiting, Hunting, Over };

}  // namespace scenario_test

// The specialization stands between two blocks of scenario_test because it has to be declared
// outside that namespace, after Phase and before TestBoard's reflection code uses it.
template <>
struct engine::EnumNames<scenario_test::Phase> {
  static const engine::EnumType& type() {
    // The numbers must match the order of the enumerators in Phase. A new phase needs an entry
    // here as well.
    static const engine::EnumType t{"Phase", {{"Waiting", 0}, {"Hunting", 1}, {"Over", 2}}};
    return t;
  }
};

namespace scenario_test {

/// A component with a field of every kind the runner reads and a few operations.
class TestBoard : public engine::Component {
  HUNT_COMPONENT(TestBoard)

 public:
  // Play adds 10, while the hidden, locked and canvas-less buttons add 1000 each. A total that
  // jumps by 1000 therefore shows that a press got through to a button the player could not use.
  int coins = 0;
  float speed = 1.5f;
  bool ready = false;
  std::string title = "Hunt";
  Phase phase = Phase::Waiting;
  engine::Ref<engine::Button> playButton;
  engine::Ref<engine::GameObject> panel;
  std::vector<engine::Ref<engine::Text>> labels;
  engine::Ref<TestBoard> partner;
  // Neither fire nor pad is registered in Reflect. Their effect is visible by name only through
  // heldFrames and lookX.
  engine::Ref<engine::TouchButton> fire;
  engine::Ref<engine::TouchPad> pad;
  // Grows by one per Update while the button is down, so it measures frames, not seconds.
  int heldFrames = 0;
  float lookX = 0;

  void AddCoins(int n) { coins += n; }
  // A count of zero or less logs nothing; "Ann" with 2 logs "hello Ann" twice.
  void Greet(std::string who, int times) {
    for (int i = 0; i < times; ++i) engine::Debug::Log("hello " + who);
  }
  // The method is passed as text, and the same text is registered in Reflect. Renaming BecomeReady
  // means changing both.
  void ReadyIn(float seconds) { Invoke("BecomeReady", seconds); }
  // Changes a bool, an enum and the log in one call, so a delayed change can be observed in three
  // ways.
  void BecomeReady() {
    ready = true;
    phase = Phase::Hunting;
    engine::Debug::Log("ready");
  }
  // A null object is accepted and ignored.
  void Hide(engine::GameObject* g) {
    if (g) g->SetActive(false);
  }
  /// Overloads by arity and kind, a player argument, a static operation.
  void Greet(net::Player* p) { engine::Debug::Log("hello player " + (p ? p->NickName() : std::string("nobody"))); }
  // The cast cuts off the fraction: 0.5 logs "hello at 50%", and 0.999 would log 99%.
  void Greet(float volume) { engine::Debug::Log("hello at " + std::to_string(static_cast<int>(volume * 100)) + "%"); }
  static void Announce(std::string what) { engine::Debug::Log("announced " + what); }
  /// Credits a player's kills through the room, as the match does.
  static void Credit(net::Player* p, int kills) { PlayerProperties::PostKill(p, kills); }
  // Both controls are tested first because Board2 is created without them.
  void Update() override {
    if (fire && fire->pressed()) ++heldFrames;
    if (pad) lookX += pad->delta().x;
  }

  static void Reflect(engine::TypeBuilder<TestBoard>& t) {
    t.field("coins", &TestBoard::coins);
    t.field("speed", &TestBoard::speed);
    t.field("ready", &TestBoard::ready);
    t.field("title", &TestBoard::title);
    t.field("phase", &TestBoard::phase);
    t.field("playButton", &TestBoard::playButton);
    t.field("panel", &TestBoard::panel);
    t.field("labels", &TestBoard::labels);
    t.field("partner", &TestBoard::partner);
    t.field("heldFrames", &TestBoard::heldFrames);
    t.field("lookX", &TestBoard::lookX);
    t.method("AddCoins", &TestBoard::AddCoins);
    // Three methods share the name Greet, so Overload has to state the parameter types to pick one
    // member pointer. They stay distinguishable to a caller by name: two arguments, one player, or
    // one number.
    t.method("Greet", engine::Overload<std::string, int>(&TestBoard::Greet));
    t.method("Greet", engine::Overload<net::Player*>(&TestBoard::Greet));
    t.method("Greet", engine::Overload<float>(&TestBoard::Greet));
    t.method("Announce", &TestBoard::Announce);
    t.method("Credit", &TestBoard::Credit);
    t.method("ReadyIn", &TestBoard::ReadyIn);
    t.method("BecomeReady", &TestBoard::BecomeReady);
    t.method("Hide", &TestBoard::Hide);
  }
};

/// Starts the game: notes a first launch in the log and the profile, then opens "Arena".
class TestBoot : public engine::Component {
  HUNT_COMPONENT(TestBoot)

 public:
  void Start() override {
    engine::PrefsStore& prefs = world().prefs();
    // The key must be looked up before SetInt writes it below; the other way round, a first launch
    // would log "welcome back".
    engine::Debug::Log(prefs.HasKey("launches") ? "welcome back" : "first launch");
    prefs.SetInt("launches", prefs.GetInt("launches") + 1);
    Invoke("Next", 2.0f);
  }
  void Next() { world().scenes().LoadScene("Arena"); }
  static void Reflect(engine::TypeBuilder<TestBoot>& t) { t.method("Next", &TestBoot::Next); }
};

/// Stands for the game's networked avatar: the runner finds the local one by this type name.
class NetworkPlayer : public engine::Component {
  HUNT_COMPONENT(NetworkPlayer)
};

/// Shows rewarded ads as the game would: the SDK's callbacks reach it on the main thread.
class TestAds : public engine::Component, public services::AdListener {
  HUNT_COMPONENT(TestAds)

 public:
  void Awake() override {
    auto& ads = world().system<services::AdNetwork>();
    // The network is given the forwarder, not this component. The forwarder carries callbacks over
    // to the world's dispatcher and from there to the overrides below.
    forwarder_ = std::make_unique<services::MainThreadAdForwarder>(world().dispatcher(), *this);
    // The listener is added before the SDK starts, so callbacks caused by the start are not
    // missed.
    ads.AddListener(forwarder_.get());
    ads.InitializeSdk();
  }
  // The network holds only a raw pointer to the forwarder, which dies with this component. It must
  // be removed before that happens.
  void OnDestroy() override { world().system<services::AdNetwork>().RemoveListener(forwarder_.get()); }
  // Loading and showing use the same unit id; a different one in either place would leave the show
  // call without the loaded ad.
  void LoadRewarded() { world().system<services::AdNetwork>().LoadRewardedAd("reward"); }
  void ShowRewarded() { world().system<services::AdNetwork>().ShowRewardedAd("reward"); }
  void OnAdLoaded(const services::AdInfo&) override { engine::Debug::Log("ad loaded"); }
  void OnAdLoadFailed(services::AdFormat, const std::string&, const services::AdError& e) override {
    engine::Debug::Log("ad load failed " + std::to_string(e.code));
  }
  void OnAdReceivedReward(const services::AdInfo&, const services::AdReward&) override {
    // Recorded as an analytics event and not a log line, which gives scripts something to check in
    // the analytics system too.
    world().system<services::Analytics>().LogEvent("reward_earned");
  }
  void OnAdHidden(const services::AdInfo&) override { world().system<services::Analytics>().LogEvent("ad_closed"); }
  static void Reflect(engine::TypeBuilder<TestAds>& t) {
    t.method("LoadRewarded", &TestAds::LoadRewarded);
    t.method("ShowRewarded", &TestAds::ShowRewarded);
  }

 private:
  std::unique_ptr<services::MainThreadAdForwarder> forwarder_;
};

/// Counts the trigger entries of its object.
class ZoneCounter : public engine::Component {
  HUNT_COMPONENT(ZoneCounter)

 public:
  // Counts entries only. Leaving does not lower it, and coming back in raises it again.
  int enters = 0;
  void OnTriggerEnter(engine::Collider&) override { ++enters; }
  static void Reflect(engine::TypeBuilder<ZoneCounter>& t) { t.field("enters", &ZoneCounter::enters); }
};

// Returns the object and not the Image, so that the caller can add the control that makes it a
// button, slider or other widget. No position is set, so widgets under one parent share the same
// default place.
inline engine::GameObject* Widget(const std::string& name, engine::GameObject* parent) {
  auto* g = engine::GameObject::Create(name, parent);
  auto* rt = g->AddComponent<engine::RectTransform>();
  rt->sizeDelta = {100, 40};
  g->AddComponent<engine::Image>();
  return g;
}

// Ignores the world it is given: GameObject::Create takes no world argument, so the objects go to
// the current one.
inline void BuildArena(engine::World&) {
  using namespace engine;
  auto* canvas = GameObject::Create("Canvas");
  canvas->AddComponent<RectTransform>();
  canvas->AddComponent<Canvas>();
  auto* boardObject = GameObject::Create("Board");
  auto* board = boardObject->AddComponent<TestBoard>();
  // A second component of the same type, told apart by its title. The link goes one way: its own
  // partner stays unset, which also provides an empty reference to read.
  auto* other = GameObject::Create("Board2")->AddComponent<TestBoard>();
  other->title = "Second";
  board->partner = other;

  auto* play = Widget("Play", canvas)->AddComponent<Button>();
  // Listeners capture this reference by value and test it before use, because a button may outlive
  // the board.
  engine::Ref<TestBoard> b(board);
  play->onClick.AddListener([b] {
    if (b) b->AddCoins(10);
    Debug::Log("Play pressed");
  });
  board->playButton = play;
  auto* secret = Widget("Secret", canvas);
  secret->AddComponent<Button>()->onClick.AddListener([b] {
    if (b) b->AddCoins(1000);
  });
  // Made inactive only after it is fully built, so the object exists with a working listener and
  // differs from Play just in being hidden.
  secret->SetActive(false);
  auto* locked = Widget("Locked", canvas)->AddComponent<Button>();
  locked->interactable = false;
  locked->onClick.AddListener([b] {
    if (b) b->AddCoins(1000);
  });
  // A button drawn on no canvas: the player cannot see it.
  auto* loose = GameObject::Create("Loose");
  loose->AddComponent<RectTransform>();
  loose->AddComponent<Image>();
  loose->AddComponent<Button>()->onClick.AddListener([b] {
    if (b) b->AddCoins(1000);
  });

  auto* panel = Widget("Panel", canvas);
  board->panel = panel;
  // The order fixes the indices: labels[0] is Score and labels[1] is Status. The Score text is set
  // once here, and AddCoins does not update it.
  for (const char* n : {"Score", "Status"}) {
    auto* label = GameObject::Create(n, panel);
    label->AddComponent<RectTransform>();
    auto* text = label->AddComponent<Text>();
    text->text = std::string(n) == "Score" ? "0 coins" : "Waiting for players";
    board->labels.push_back(text);
  }
  Widget("Bar", canvas)->GetComponent<Image>()->setFillAmount(0.25f);
  auto* volume = Widget("Volume", canvas)->AddComponent<Slider>();
  // Moving the slider overwrites the board's speed, which starts at 1.5.
  volume->onValueChanged.AddListener([b](float v) {
    if (b) b->speed = v;
  });
  auto* region = Widget("Region", canvas)->AddComponent<Dropdown>();
  region->AddOptions({"eu", "us", "asia"});
  // Logs the number it receives, not the option's text. The options count from 0, so "asia" is 2.
  region->onValueChanged.AddListener([](int v) { Debug::Log("region " + std::to_string(v)); });
  auto* nameObject = Widget("Name", canvas);
  auto* nameText = GameObject::Create("NameText", nameObject);
  nameText->AddComponent<RectTransform>();
  auto* field = nameObject->AddComponent<InputField>();
  // The text sits on a child object, apart from the field's own Image.
  field->textComponent = nameText->AddComponent<Text>();
  field->onSubmit.AddListener([](std::string s) { Debug::Log("submitted " + s); });
  Widget("Sound", canvas)->AddComponent<Toggle>();
  board->fire = Widget("Fire", canvas)->AddComponent<TouchButton>();
  Widget("Stick", canvas)->AddComponent<Joystick>();
  board->pad = Widget("Pad", canvas)->AddComponent<TouchPad>();

  GameObject::Create("Ads")->AddComponent<TestAds>();
  // Both rocks share a name and a tag, so a search by either has two matches.
  for (int i = 0; i < 2; ++i) GameObject::Create("Rock")->setTag("Obstacle");
  GameObject::Create("Spawn")->transform().setPosition({10, 0, 5});
}

inline void BuildGamePlay(engine::World&) {
  using namespace engine;
  auto* avatar = GameObject::Create("Avatar");
  // The fixed scene view id gives the avatar a network identity without spawning it over the
  // network.
  avatar->AddComponent<net::NetworkView>()->SetSceneViewId(5);
  avatar->AddComponent<NetworkPlayer>();
  avatar->AddComponent<SphereCollider>();
  auto* zone = GameObject::Create("Zone");
  zone->transform().setPosition({20, 0, 0});
  // As a trigger, the box reports overlaps and does not block. It stands 20 units along x, away
  // from the avatar's default position, so the avatar has to be moved there to be counted. The
  // counter sits on the same object because the callback goes to the collider's object.
  zone->AddComponent<BoxCollider>()->isTrigger = true;
  zone->AddComponent<ZoneCounter>();
}

/// Registers the test scenes on a device.
inline void RegisterTestScenes(engine::World& w) {
  w.scenes().Register("Splash", 0,
                      [](engine::World&) { engine::GameObject::Create("Logo")->AddComponent<TestBoot>(); });
  w.scenes().Register("Arena", 1, BuildArena);
  w.scenes().Register("GamePlay", 2, BuildGamePlay);
  // A scene with a single plain object, enough for checks that only ask which scene is loaded.
  w.scenes().Register("Menu", 3, [](engine::World&) { engine::GameObject::Create("MenuRoot"); });
}

/// Runs a scenario given as text against the test scenes.
inline frontend::ScenarioResult RunText(const std::string& text, bool trace = false, std::ostream* traceOut = nullptr) {
  // The script comes from text, and "test.scn" is only the name passed along with it. Giving
  // traceOut does not switch tracing on; trace must be true as well.
  frontend::ScenarioOptions o;
  o.prepare = RegisterTestScenes;
  o.trace = trace;
  // Takes the trace output when the caller passed no stream, and is dropped on return.
  std::ostringstream sink;
  return frontend::RunScenario("test.scn", text, o, traceOut ? *traceOut : sink);
}

}  // namespace scenario_test

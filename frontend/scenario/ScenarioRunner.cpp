/*
 * Plays scenario files: the lines are compiled to closures, which then run in order against a
 * fresh headless session. Compile checks a line's words and returns an Action holding its own
 * copies of what it needs, so a usage error surfaces before any device exists. A running action
 * reaches the session, the current device and the shortcuts through the shared ScenarioContext;
 * `device` and `use` choose the device that later commands act on. Problems in either phase are
 * thrown as ScenarioFailure, which RunScenario turns into a result with a line number.
 * RunScenarioFiles and RunScenarioCommand add the reporting and the command line.
 */
#include "frontend/scenario/ScenarioRunner.h"

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "frontend/headless/Bindings.h"
#include "frontend/scenario/ScenarioContext.h"
#include "net/client/RoomClient.h"
#include "net/views/NetworkView.h"
#include "services/HttpUrl.h"
#include "services/ads/AdNetwork.h"
#include "services/analytics/Analytics.h"
#include "services/remoteconfig/RemoteConfig.h"

namespace frontend {

// ---- arguments

ScenarioRef RefArg(const ScenarioWord& w) {
  // Quoting is not looked at, since a reference to a name with spaces has to be written as a
  // quoted word.
  std::string error;
  std::optional<ScenarioRef> ref = ParseRef(w.text, error);
  if (!ref) throw ScenarioFailure(error);
  return *ref;
}

// A quoted word is text by definition, so "5" in quotes is refused even though its characters form
// a number. The message shows the quotes again to make that visible. WholeArg and BoolArg follow
// the same rule.
double NumberArg(const ScenarioWord& w, const char* what) {
  const std::optional<double> n = w.quoted ? std::nullopt : ParseDecimal(w.text);
  if (!n)
    throw ScenarioFailure(
        fmt::format("the {} must be a decimal number, not {}", what, w.quoted ? QuoteScenarioString(w.text) : w.text));
  return *n;
}

int WholeArg(const ScenarioWord& w, const char* what) {
  const std::optional<int> n = w.quoted ? std::nullopt : ParseWhole(w.text);
  if (!n)
    throw ScenarioFailure(
        fmt::format("the {} must be a whole number, not {}", what, w.quoted ? QuoteScenarioString(w.text) : w.text));
  return *n;
}

bool BoolArg(const ScenarioWord& w, const char* what) {
  if (!w.quoted && w.text == "true") return true;
  if (!w.quoted && w.text == "false") return false;
  throw ScenarioFailure(
      fmt::format("the {} flag must be true or false, not {}", what, w.quoted ? QuoteScenarioString(w.text) : w.text));
}

// Quoted words get their quotes back, so the joined text still shows which words were text and
// which were keywords or numbers. A `from` at or past the end gives an empty string.
std::string JoinWords(const std::vector<ScenarioWord>& words, std::size_t from) {
  std::string s;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) s += ' ';
    s += words[i].quoted ? QuoteScenarioString(words[i].text) : words[i].text;
  }
  return s;
}

namespace {

using Words = std::vector<ScenarioWord>;
using Action = std::function<void(ScenarioContext&)>;

// `min` and `max` count the command word itself: "press REF" is 2 words, so Press passes 2 and 2.
void Usage(const Words& w, std::size_t min, std::size_t max, const char* usage) {
  if (w.size() < min || w.size() > max) throw ScenarioFailure(fmt::format("usage: {}", usage));
}

// Keywords count only when unquoted, which leaves the quoted form free to be an ordinary name or
// text.
bool Is(const ScenarioWord& w, const char* word) { return !w.quoted && w.text == word; }

// Adapts the shortcuts, which return a message on failure and nothing on success, to the
// exceptions used here.
void Fail(const std::optional<std::string>& failure) {
  if (failure) throw ScenarioFailure(*failure);
}

// Completes a sentence begun by the caller: after "expected X, " comes either "found Y" or "but"
// and the reason the check could not be made.
std::string Describe(const Check& c) { return c.error.empty() ? "found " + c.found : "but " + c.error; }

// The widget of type T on the object REF names (an input field is also found from the label it edits).
template <class T>
T* WidgetAt(engine::World& w, const ScenarioRef& ref, engine::GameObject** objectOut = nullptr) {
  // There are two kinds of miss. A reference that does not resolve to an object throws; an object
  // without a T gives null, so the caller can try another widget type on `objectOut` or word its
  // own message.
  std::string error;
  engine::GameObject* g = ResolveObject(w, ref, error);
  if (!g) throw ScenarioFailure(error);
  if (objectOut) *objectOut = g;
  return g->GetComponent<T>();
}

engine::InputField* InputFieldAt(engine::World& w, const ScenarioRef& ref) {
  engine::GameObject* g = nullptr;
  if (auto* f = WidgetAt<engine::InputField>(w, ref, &g)) return f;
  // The object has no input field of its own, so its Text is compared with the label each live
  // InputField edits, and the first match wins. The cast relies on LiveComponents returning only
  // components of the type asked for.
  if (auto* label = g->GetComponent<engine::Text>())
    for (engine::Component* c : LiveComponents(w, "InputField")) {
      auto* f = static_cast<engine::InputField*>(c);
      if (f->textComponent.get() == label) return f;
    }
  return nullptr;
}

// ---- commands that act on the current device

Action Press(const Words& w) {
  // The reference is parsed now but resolved when the command runs, because the object may be
  // created by an earlier command of the scenario.
  Usage(w, 2, 2, "press REF");
  const ScenarioRef ref = RefArg(w[1]);
  return [ref](ScenarioContext& ctx) {
    engine::World& world = ctx.device();
    engine::GameObject* g = nullptr;
    auto* button = WidgetAt<engine::Button>(world, ref, &g);
    auto* toggle = g->GetComponent<engine::Toggle>();
    engine::WorldScope scope(world);
    // A button takes precedence over a toggle on the same object. A widget that is not visible
    // ignores the press, and the command still succeeds, as a tap on a hidden control would do
    // nothing.
    if (button) {
      if (engine::ui::IsVisible(*button)) button->Press();
    } else if (toggle) {
      if (engine::ui::IsVisible(*toggle)) toggle->Press();
    } else {
      throw ScenarioFailure(fmt::format("{} has no button or toggle", ref.text));
    }
  };
}

Action Set(const Words& w) {
  Usage(w, 3, 3, "set REF VALUE");
  const ScenarioRef ref = RefArg(w[1]);
  // Kept as a word, not converted: whether it must be a number, a position, a flag or text depends
  // on the widget, which is known only once the reference is resolved.
  const ScenarioWord value = w[2];
  return [ref, value](ScenarioContext& ctx) {
    engine::World& world = ctx.device();
    engine::GameObject* g = nullptr;
    auto* slider = WidgetAt<engine::Slider>(world, ref, &g);
    engine::WorldScope scope(world);
    if (slider) {
      // The value is converted before visibility is tested, so a wrong kind of value fails even on
      // a hidden widget. The branches below keep the same order.
      const double v = NumberArg(value, "slider value");
      if (engine::ui::IsVisible(*slider)) slider->SetByUser(static_cast<float>(v));
    } else if (auto* dropdown = g->GetComponent<engine::Dropdown>()) {
      const int v = WholeArg(value, "dropdown position");
      if (engine::ui::IsVisible(*dropdown)) dropdown->SetByUser(v);
    } else if (auto* toggle = g->GetComponent<engine::Toggle>()) {
      const bool on = BoolArg(value, "toggle");
      // Toggle has no setter in use here, so it is pressed only when its state differs: "set REF
      // true" on a toggle already on does nothing, which makes the command repeatable.
      if (engine::ui::IsVisible(*toggle) && toggle->isOn() != on) toggle->Press();
    } else if (auto* field = InputFieldAt(world, ref)) {
      // Tried last because InputFieldAt also accepts a label, a looser match than a widget on the
      // object itself. The text is taken as written, quoted or not.
      if (engine::ui::IsVisible(*field)) field->SetByUser(value.text);
    } else {
      throw ScenarioFailure(fmt::format("{} has no slider, dropdown, toggle or input field", ref.text));
    }
  };
}

Action Submit(const Words& w) {
  Usage(w, 2, 2, "submit REF");
  const ScenarioRef ref = RefArg(w[1]);
  return [ref](ScenarioContext& ctx) {
    engine::World& world = ctx.device();
    // A label works here as well as the field, through the same lookup that `set` uses.
    engine::InputField* field = InputFieldAt(world, ref);
    if (!field) throw ScenarioFailure(fmt::format("{} has no input field", ref.text));
    engine::WorldScope scope(world);
    if (engine::ui::IsVisible(*field)) field->Submit();
  };
}

Action Hold(const Words& w) {
  Usage(w, 3, 3, "hold REF SECONDS");
  const ScenarioRef ref = RefArg(w[1]);
  const double seconds = NumberArg(w[2], "time");
  // Refused at compile time, so a negative time never reaches the session.
  if (seconds < 0) throw ScenarioFailure("the time must not be negative");
  return [ref, seconds](ScenarioContext& ctx) {
    engine::World& world = ctx.device();
    auto* button = WidgetAt<engine::TouchButton>(world, ref);
    if (!button) throw ScenarioFailure(fmt::format("{} has no touch button", ref.text));
    // Game code runs while the time passes and may destroy the button, so a Ref is kept and tested
    // afterwards; the raw pointer could dangle.
    engine::Ref<engine::TouchButton> held(button);
    {
      // The inner block ends this scope before the session advances; a new one is opened for the
      // release.
      engine::WorldScope scope(world);
      button->Press();
    }
    ctx.session.Advance(seconds);
    // A button destroyed in the meantime has nothing left to release, and the command still
    // succeeds.
    if (held) {
      engine::WorldScope scope(world);
      held->Release();
    }
  };
}

Action Stick(const Words& w) {
  Usage(w, 4, 4, "stick REF X Y");
  const ScenarioRef ref = RefArg(w[1]);
  const double x = NumberArg(w[2], "x axis");
  const double y = NumberArg(w[3], "y axis");
  return [ref, x, y](ScenarioContext& ctx) {
    engine::World& world = ctx.device();
    auto* stick = WidgetAt<engine::Joystick>(world, ref);
    if (!stick) throw ScenarioFailure(fmt::format("{} has no joystick", ref.text));
    engine::WorldScope scope(world);
    // Both axes are set in one call and no time passes here; an `advance` or `until` must follow
    // for the game to run with the new position.
    stick->SetAxis(static_cast<float>(x), static_cast<float>(y));
  };
}

Action Look(const Words& w) {
  Usage(w, 4, 4, "look REF DX DY");
  const ScenarioRef ref = RefArg(w[1]);
  const double dx = NumberArg(w[2], "drag");
  const double dy = NumberArg(w[3], "drag");
  return [ref, dx, dy](ScenarioContext& ctx) {
    engine::World& world = ctx.device();
    auto* pad = WidgetAt<engine::TouchPad>(world, ref);
    if (!pad) throw ScenarioFailure(fmt::format("{} has no touch pad", ref.text));
    engine::WorldScope scope(world);
    // Adds one drag to the pad. Without a later command that advances time, no frame runs to use
    // it.
    pad->AddDelta(static_cast<float>(dx), static_cast<float>(dy));
  };
}

// The local player's avatar: the NetworkPlayer whose network view this device controls.
engine::GameObject* LocalAvatar(engine::World& world) {
  // The other players' avatars exist on this device too, so the type alone is not enough; IsMine
  // picks the one it controls. Null when there is none, for instance before the avatar has been
  // spawned.
  for (engine::Component* c : LiveComponents(world, "NetworkPlayer"))
    if (auto* view = c->gameObject().GetComponent<net::NetworkView>(); view && view->IsMine()) return &c->gameObject();
  return nullptr;
}

Action Teleport(const Words& w) {
  Usage(w, 2, 2, "teleport REF");
  const ScenarioRef ref = RefArg(w[1]);
  return [ref](ScenarioContext& ctx) {
    engine::World& world = ctx.device();
    std::string error;
    engine::GameObject* target = ResolveObject(world, ref, error);
    if (!target) throw ScenarioFailure(error);
    engine::GameObject* avatar = LocalAvatar(world);
    if (!avatar) throw ScenarioFailure("the device has no local player avatar (a NetworkPlayer it controls)");
    engine::WorldScope scope(world);
    // Only the position is copied; the avatar keeps its rotation and its parent.
    avatar->transform().setPosition(target->transform().position());
  };
}

// An argument of `call`: int, float, bool, string, @NAME or {REF}.
engine::Variant CallArgument(ScenarioContext& ctx, const ScenarioWord& w) {
  // The order of the tests decides the type. Quotes force a string, so "true" or "5" in quotes
  // stays text; what no later test recognizes also ends as a string.
  if (w.quoted) return engine::Variant(w.text);
  if (w.text == "true") return engine::Variant(true);
  if (w.text == "false") return engine::Variant(false);
  // The dot tells int from float: 5 is passed as an int and 5.0 as a float. A word such as
  // {Door.lock} also has a dot, fails to parse as a decimal and goes on to the brace test.
  if (w.text.find('.') == std::string::npos) {
    if (const std::optional<int> n = ParseWhole(w.text)) return engine::Variant(*n);
  } else if (const std::optional<double> d = ParseDecimal(w.text)) {
    return engine::Variant(static_cast<float>(*d));
  }
  if (w.text.size() > 2 && w.text.front() == '{' && w.text.back() == '}') {
    // For "{Door.lock}", 11 characters, the inner word is the 9 between the braces. The size test
    // above leaves a bare "{}" to be passed as a string.
    const ScenarioWord inner{w.text.substr(1, w.text.size() - 2), false};
    const ScenarioRef ref = RefArg(inner);
    RefTarget t;
    std::string error;
    if (!ResolveRef(ctx.device(), ref, t, error)) throw ScenarioFailure(error);
    if (t.value) throw ScenarioFailure(fmt::format("{} is a value, not an object", ref.text));
    // An empty reference field is a legitimate argument: the operation receives a null object
    // instead of the command failing.
    if (t.absent) return engine::Variant(static_cast<engine::Object*>(nullptr));
    // A bare TYPE names the object its component sits on; a field names what it refers to.
    const bool object = ref.steps.empty() || !t.component;
    return engine::Variant(object ? static_cast<engine::Object*>(t.object.get())
                                  : static_cast<engine::Object*>(t.component.get()));
  }
  if (w.text.size() > 1 && w.text.front() == '@') {
    const std::string nick = w.text.substr(1);
    // A nickname means something only inside a room, so out of one the search is skipped and the
    // failure below is thrown. The first player of that name is used, passed by actor number.
    net::RoomClient& client = ctx.device().system<net::RoomClient>();
    if (client.InRoom())
      for (net::Player* p : client.PlayerList())
        if (p->NickName() == nick) return engine::Variant(engine::PlayerId{p->ActorNumber()});
    throw ScenarioFailure(fmt::format("no player {} in the device's room", QuoteScenarioString(nick)));
  }
  return engine::Variant(w.text);
}

Action Call(const Words& w) {
  if (w.size() < 2) throw ScenarioFailure("usage: call TARGET.OPERATION [ARG...]");
  // The whole word is parsed as a reference and its last field step is then taken off as the
  // operation: "Door.lock.Open" becomes the target "Door.lock" and the operation "Open".
  ScenarioRef target = RefArg(w[1]);
  if (target.steps.empty() || target.steps.back().kind != RefStep::Kind::Field)
    throw ScenarioFailure("usage: call TARGET.OPERATION [ARG...] (the operation follows the last '.')");
  const std::string operation = target.steps.back().name;
  target.steps.pop_back();
  // Keeps the text shown in messages in step with the shortened target. The last step is a field,
  // whose name cannot contain a dot, so the last '.' is the one before the operation.
  target.text = target.text.substr(0, target.text.rfind('.'));
  const Words args(w.begin() + 2, w.end());
  // A bare type without a live component of it: a static operation of the type.
  const bool mayBeStatic = !target.byName && !target.ordinal && !target.on && target.steps.empty();
  return [target, operation, args, mayBeStatic](ScenarioContext& ctx) {
    engine::World& world = ctx.device();
    std::vector<engine::Variant> values;
    // Arguments are worked out when the command runs, since {REF} and @NAME depend on the state of
    // the device at that moment.
    for (const ScenarioWord& a : args) values.push_back(CallArgument(ctx, a));
    std::string error;
    // A live component wins over the static form, so the same line can address the type in one
    // place and an instance in another. A type FindType does not know falls through to ResolveRef,
    // whose message names it.
    if (mayBeStatic && !FirstLiveComponent(world, target.type) && engine::FindType(target.type)) {
      engine::WorldScope scope(world);
      if (!CallStatic(target.type, operation, values, error)) throw ScenarioFailure(error);
      return;
    }
    RefTarget t;
    if (!ResolveRef(world, target, t, error)) throw ScenarioFailure(error);
    if (t.absent) throw ScenarioFailure(fmt::format("{} refers to nothing", target.text));
    if (t.value) throw ScenarioFailure(fmt::format("{} is a value, not a component", target.text));
    // A named component must bind the operation itself; for an object, its components are searched
    // for one that does.
    engine::Component* c = t.component ? t.component.get() : ComponentWithOperation(*t.object, operation);
    if (!c) throw ScenarioFailure(fmt::format("no component of {} binds an operation {}", target.text, operation));
    engine::WorldScope scope(world);
    if (!CallOperation(*c, operation, values, error)) throw ScenarioFailure(error);
  };
}

// ---- devices, time, shortcuts

Action Device(const Words& w) {
  if (!(w.size() == 2 || (w.size() == 4 && Is(w[2], "seed")))) throw ScenarioFailure("usage: device NAME [seed N]");
  const std::string name = w[1].text;
  std::optional<std::uint64_t> seed;
  if (w.size() == 4) {
    const int n = WholeArg(w[3], "seed");
    if (n < 0) throw ScenarioFailure("the seed must not be negative");
    // The seed is read as an int, so the range check must come before this cast: a negative number
    // would wrap to a huge unsigned value.
    seed = static_cast<std::uint64_t>(n);
  }
  return [name, seed](ScenarioContext& ctx) {
    engine::World* d = ctx.session.AddDevice(name, seed);
    if (!d) throw ScenarioFailure(fmt::format("there is a device named {} already", QuoteScenarioString(name)));
    // A new device becomes the current one at once; no `use` is needed after `device`.
    ctx.current = d;
  };
}

Action Pref(const Words& w) {
  Usage(w, 4, 4, "pref KEY int|float|string VALUE");
  const std::string key = w[1].text;
  const std::string type = w[2].text;
  const ScenarioWord value = w[3];
  if (type != "int" && type != "float" && type != "string")
    throw ScenarioFailure("usage: pref KEY int|float|string VALUE");
  // The results are dropped: these calls make a bad value fail at compile time, with its line
  // number, before anything runs. The action parses the same word again when it stores it.
  if (type == "int") WholeArg(value, "int value");
  if (type == "float") NumberArg(value, "float value");
  return [key, type, value](ScenarioContext& ctx) {
    engine::PrefsStore& prefs = ctx.device().prefs();
    if (type == "int")
      prefs.SetInt(key, WholeArg(value, "int value"));
    else if (type == "float")
      prefs.SetFloat(key, static_cast<float>(NumberArg(value, "float value")));
    else
      prefs.SetString(key, value.text);
  };
}

// Loads a scene on the device at once (the switch a frame's end would make).
void LoadNow(engine::World& world, const std::function<void()>& ask, const std::string& what) {
  engine::WorldScope scope(world);
  ask();
  // The request itself reports nothing, so a scene that does not exist is recognized by no load
  // being pending after `ask`. This must be tested before ProcessPending, which carries the load
  // out.
  if (!world.scenes().loading()) throw ScenarioFailure(fmt::format("{} is not in this build", what));
  world.scenes().ProcessPending();
}

Action Until(const Words& w) {
  // The smallest form has 4 words: `until`, one word of expectation, `within` and the seconds. The
  // last two are fixed, so the words between may be as many as the expectation needs.
  if (w.size() < 4 || !Is(w[w.size() - 2], "within")) throw ScenarioFailure("usage: until EXPECTATION within SECONDS");
  const double seconds = NumberArg(w.back(), "time");
  if (seconds < 0) throw ScenarioFailure("the time must not be negative");
  const Expectation e = CompileExpectation(Words(w.begin() + 1, w.end() - 2));
  return [e, seconds](ScenarioContext& ctx) {
    ctx.device();
    // Lives outside the predicate so that, on a timeout, the message can tell what the latest
    // evaluation found.
    Check last;
    const bool held = ctx.session.Until(
        [&] {
          last = e.evaluate(ctx);
          return last.holds;
        },
        seconds);
    if (!held) throw ScenarioFailure(fmt::format("expected within {} s: {}, {}", seconds, e.text, Describe(last)));
  };
}

Action Room(const Words& w) {
  if (w.size() < 2) throw ScenarioFailure("usage: room offline|create|join|random|leave ...");
  const std::string what = w[1].text;
  if (what == "offline" || what == "leave") {
    Usage(w, 2, 2, what == "offline" ? "room offline" : "room leave");
    const bool offline = what == "offline";
    return [offline](ScenarioContext& ctx) {
      Fail(offline ? ctx.shortcuts.Offline(ctx.device()) : ctx.shortcuts.Leave(ctx.device()));
    };
  }
  // Shared by `random` and `create`; it runs while the line is compiled, so an unknown mode is
  // reported before anything runs.
  auto mode = [](const ScenarioWord& m) {
    if (Is(m, "coop")) return OnlineMode::Coop;
    if (Is(m, "creature")) return OnlineMode::Creature;
    throw ScenarioFailure(fmt::format("the mode must be coop or creature, not {}", m.text));
  };
  if (what == "random") {
    Usage(w, 3, 3, "room random coop|creature");
    const OnlineMode m = mode(w[2]);
    return [m](ScenarioContext& ctx) { Fail(ctx.shortcuts.Random(ctx.device(), m)); };
  }
  if (what == "create") {
    const char* usage = "room create NAME coop|creature [max N] [password P]";
    if (w.size() < 4) throw ScenarioFailure(fmt::format("usage: {}", usage));
    RoomRequest r;
    r.name = w[2].text;
    r.mode = mode(w[3]);
    // Options come in pairs of keyword and value, in either order. For "room create Den coop max
    // 4", i is 4, w[5] is the value, and i becomes 6, which ends the loop. A keyword without a
    // value is a usage error.
    for (std::size_t i = 4; i < w.size(); i += 2) {
      if (i + 1 >= w.size()) throw ScenarioFailure(fmt::format("usage: {}", usage));
      // The test for an unset value makes a repeated option fall through to the usage error
      // instead of overwriting the first one.
      if (Is(w[i], "max") && !r.maxPlayers) {
        const int n = WholeArg(w[i + 1], "maximum of players");
        if (n < 1 || n > 255) throw ScenarioFailure("the maximum of players must be from 1 to 255");
        r.maxPlayers = n;
      } else if (Is(w[i], "password") && !r.password) {
        // Quoting is ignored for the password, as for the room name, so digits need no quotes.
        r.password = w[i + 1].text;
      } else {
        throw ScenarioFailure(fmt::format("usage: {}", usage));
      }
    }
    return [r](ScenarioContext& ctx) { Fail(ctx.shortcuts.Create(ctx.device(), r)); };
  }
  if (what == "join") {
    if (!(w.size() == 3 || (w.size() == 5 && Is(w[3], "password"))))
      throw ScenarioFailure("usage: room join NAME [password P]");
    const std::string name = w[2].text;
    std::optional<std::string> password;
    if (w.size() == 5) password = w[4].text;
    return [name, password](ScenarioContext& ctx) { Fail(ctx.shortcuts.Join(ctx.device(), name, password)); };
  }
  throw ScenarioFailure(fmt::format("unknown room shortcut '{}'", what));
}

// The simulated ad network of the current device.
Action Ad(const Words& w) {
  // Holds the "usage: " prefix itself, because the forms differ in length and are told apart by
  // size and second word, without the Usage helper.
  const char* usage = "usage: ad next fill|nofill|fail|fail-display | ad fill RATE | ad watch | ad close | ad dismiss";
  if (w.size() == 3 && Is(w[1], "next")) {
    const std::optional<services::LoadAnswer> answer =
        w[2].quoted ? std::nullopt : services::ParseLoadAnswer(w[2].text);
    if (!answer) throw ScenarioFailure(usage);
    const services::LoadAnswer a = *answer;
    return [a](ScenarioContext& ctx) { ctx.device().system<services::AdNetwork>().NextAnswer(a); };
  }
  if (w.size() == 3 && Is(w[1], "fill")) {
    const double rate = NumberArg(w[2], "fill rate");
    if (rate < 0 || rate > 1) throw ScenarioFailure("the fill rate must be from 0 to 1");
    return [rate](ScenarioContext& ctx) { ctx.device().system<services::AdNetwork>().SetFillRate(rate); };
  }
  if (w.size() == 2 && (Is(w[1], "watch") || Is(w[1], "close"))) {
    const bool watch = Is(w[1], "watch");
    return [watch](ScenarioContext& ctx) {
      services::AdNetwork& ads = ctx.device().system<services::AdNetwork>();
      // Both calls return false when there is no full-screen ad to act on, and the command then
      // fails. `dismiss` makes no such check and cannot fail this way.
      if (!(watch ? ads.Watch() : ads.CloseEarly())) throw ScenarioFailure("no full-screen ad is on screen");
    };
  }
  if (w.size() == 2 && Is(w[1], "dismiss"))
    return [](ScenarioContext& ctx) { ctx.device().system<services::AdNetwork>().DismissAll(); };
  throw ScenarioFailure(usage);
}

Action Net(const Words& w) {
  if (w.size() != 2 || !(Is(w[1], "drop") || Is(w[1], "restore"))) throw ScenarioFailure("usage: net drop|restore");
  const bool cut = Is(w[1], "drop");
  // One flag serves both words: true cuts the current device's link and false restores it.
  return [cut](ScenarioContext& ctx) { ctx.session.CutLink(ctx.device(), cut); };
}

// Chooses the command and checks its words, but touches no session: what needs one is left to the
// returned Action. `w` must hold at least one word, as w[0] is read first. A new command needs a
// branch here that captures by value, since the action runs after this call has returned.
Action Compile(const Words& w) {
  const std::string& cmd = w[0].text;
  if (w[0].quoted) throw ScenarioFailure(fmt::format("a command name is not quoted: {}", QuoteScenarioString(cmd)));
  if (cmd == "server") {
    Usage(w, 1, 1, "server");
    return [](ScenarioContext& ctx) {
      if (!ctx.session.StartServer()) throw ScenarioFailure("the server runs already");
    };
  }
  if (cmd == "device") return Device(w);
  if (cmd == "use") {
    Usage(w, 2, 2, "use NAME");
    const std::string name = w[1].text;
    return [name](ScenarioContext& ctx) {
      engine::World* d = ctx.session.FindDevice(name);
      if (!d) throw ScenarioFailure(fmt::format("no device named {}", QuoteScenarioString(name)));
      // Switches which device later commands act on; it neither creates a device nor advances
      // time.
      ctx.current = d;
    };
  }
  if (cmd == "pref") return Pref(w);
  if (cmd == "boot") {
    Usage(w, 1, 1, "boot");
    return [](ScenarioContext& ctx) {
      engine::World& world = ctx.device();
      LoadNow(
          world, [&] { world.scenes().LoadScene(0); }, "the splash scene (build index 0)");
    };
  }
  if (cmd == "scene") {
    Usage(w, 2, 2, "scene NAME");
    const std::string name = w[1].text;
    return [name](ScenarioContext& ctx) {
      engine::World& world = ctx.device();
      LoadNow(
          world, [&] { world.scenes().LoadScene(name); }, fmt::format("the scene {}", QuoteScenarioString(name)));
    };
  }
  if (cmd == "advance") {
    Usage(w, 2, 2, "advance SECONDS");
    const double seconds = NumberArg(w[1], "time");
    if (seconds < 0) throw ScenarioFailure("the time must not be negative");
    return [seconds](ScenarioContext& ctx) { ctx.session.Advance(seconds); };
  }
  if (cmd == "frames") {
    Usage(w, 2, 2, "frames N");
    const int n = WholeArg(w[1], "number of frames");
    if (n < 0) throw ScenarioFailure("the number of frames must not be negative");
    return [n](ScenarioContext& ctx) { ctx.session.Frames(n); };
  }
  if (cmd == "until") return Until(w);
  if (cmd == "online") {
    Usage(w, 2, 2, "online NAME");
    const std::string nick = w[1].text;
    return [nick](ScenarioContext& ctx) { Fail(ctx.shortcuts.Online(ctx.device(), nick)); };
  }
  if (cmd == "room") return Room(w);
  if (cmd == "press") return Press(w);
  if (cmd == "call") return Call(w);
  if (cmd == "teleport") return Teleport(w);
  if (cmd == "set") return Set(w);
  if (cmd == "submit") return Submit(w);
  if (cmd == "hold") return Hold(w);
  if (cmd == "stick") return Stick(w);
  if (cmd == "look") return Look(w);
  if (cmd == "ad") return Ad(w);
  if (cmd == "net") return Net(w);
  if (cmd == "clear-log") {
    Usage(w, 1, 1, "clear-log");
    return [](ScenarioContext& ctx) {
      // Clears the captured log and the recorded analytics events together, so later expectations
      // see only what happens from here on.
      ctx.device().log().ClearCaptured();
      ctx.device().system<services::Analytics>().ClearEvents();
    };
  }
  if (cmd == "expect") {
    // The expectation is compiled once here and evaluated once at run time. Unlike `until`, no
    // time passes, so it must hold at that very moment.
    const Expectation e = CompileExpectation(Words(w.begin() + 1, w.end()));
    return [e](ScenarioContext& ctx) {
      const Check c = e.evaluate(ctx);
      if (!c.holds) throw ScenarioFailure(fmt::format("expected {}, {}", e.text, Describe(c)));
    };
  }
  throw ScenarioFailure(fmt::format("unknown command '{}'", cmd));
}

}  // namespace

ScenarioResult RunScenario(std::string_view name, std::string_view text, const ScenarioOptions& options,
                           std::ostream& trace) {
  // `script` must outlive `commands`, which keep pointers to its lines for the trace and for line
  // numbers.
  const ScenarioScript script = SplitScenario(text);
  if (script.error) return ScenarioResult{false, script.error->line, script.error->message};
  struct Compiled {
    const ScenarioLine* line;
    Action run;
  };
  std::vector<Compiled> commands;
  // The whole script is compiled before the session is made, so a typo on the last line is
  // reported without playing the lines before it.
  for (const ScenarioLine& line : script.lines) {
    try {
      commands.push_back({&line, Compile(line.words)});
    } catch (const ScenarioFailure& f) {
      return ScenarioResult{false, line.number, f.what()};
    }
  }

  // Made anew for each call, so no device or server carries over from one scenario to the next.
  // Declared before `ctx`, which refers to it and is therefore destroyed first.
  HeadlessSession session(options.prepare);
  ScenarioContext ctx{session, MatchShortcuts(session, options.shortcutTimeout)};
  for (const Compiled& c : commands) {
    if (options.trace) {
      // Before the first `device` command there is no current device, so "-" and the session's
      // clock stand in for its name and time.
      const std::string device = ctx.current ? ctx.current->name() : "-";
      const double t = ctx.current ? ctx.current->time().time : session.Now();
      // Written and flushed before the command runs, so a command that hangs or crashes is still
      // the last one in the trace.
      trace << fmt::format("{}:{} [{} {:.3f}s] {}\n", name, c.line->number, device, t, c.line->source) << std::flush;
    }
    try {
      c.run(ctx);
    } catch (const ScenarioFailure& f) {
      return ScenarioResult{false, c.line->number, f.what()};
    } catch (const std::exception& e) {
      return ScenarioResult{false, c.line->number, fmt::format("the game threw an exception: {}", e.what())};
    }
  }
  return ScenarioResult{true, 0, {}};
}

int RunScenarioFiles(const std::vector<std::string>& files, const ScenarioOptions& options, std::ostream& out) {
  int passed = 0, failed = 0;
  for (const std::string& file : files) {
    // Binary mode passes the bytes on unchanged, without newline translation on platforms that
    // have it.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    ScenarioResult r;
    if (!in)
      r = ScenarioResult{false, 0, "cannot read the file"};
    else
      r = RunScenario(file, text.str(), options, out);
    if (r.passed) {
      ++passed;
      out << "PASS " << file << '\n';
    } else {
      ++failed;
      out << "FAIL " << file;
      if (r.line > 0) out << ':' << r.line;
      out << ": " << r.message << '\n';
    }
    // Flushed after each file so that results appear as they come in a long run.
    out << std::flush;
  }
  out << passed << " passed, " << failed << " failed\n";
  // An empty list would count as success here; RunScenarioCommand refuses one before it calls
  // this.
  return failed == 0 ? 0 : 1;
}

int RunScenarioCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                       HeadlessSession::Prepare prepare) {
  ScenarioOptions options;
  options.prepare = std::move(prepare);
  std::vector<std::string> files;
  std::optional<std::string> remoteConfig;
  bool onlyFiles = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Accepts the address as the next argument or after '='. The rfind from position 0 is a prefix
    // test: it matches only at the very start.
    if (!onlyFiles && (a == "--remote-config" || a.rfind("--remote-config=", 0) == 0)) {
      const bool inline_ = a != "--remote-config";
      if (!inline_ && i + 1 >= args.size()) {
        err << "hunt scenario: --remote-config needs an address (see 'hunt scenario --help')\n";
        return 2;
      }
      // Cuts at the first '=', so later ones stay part of the address. The separate form takes the
      // next argument by advancing `i`, which keeps the loop from reading it as a file. If the
      // option is repeated, the last address is used.
      const std::string url = inline_ ? a.substr(a.find('=') + 1) : args[++i];
      if (!services::ParseHttpUrl(url)) {
        err << "hunt scenario: --remote-config: '" << url << "' is not an http:// or https:// address\n";
        return 2;
      }
      remoteConfig = url;
      continue;
    }
    // Returns as soon as it is met, so arguments after it are not checked; an error in an earlier
    // argument has already returned 2.
    if (!onlyFiles && (a == "--help" || a == "-h")) {
      out << "Usage: hunt scenario [--trace] [--remote-config URL] FILE...\n\n"
             "Plays scenario files against the game on headless devices and an in-process room\n"
             "server, and prints PASS or FAIL for each file and a summary line.\n\n"
             "Options:\n"
             "  --trace                print every command as it runs, with the current device's time\n"
             "  --remote-config URL    every device fetches its remote configuration from URL\n"
             "                         (hunt-server's HTTP port); without it a fetch finds no service\n"
             "  --help                 show this help\n\n"
             "Exit status: 0 when every file passed, 1 when any failed, 2 on a usage error.\n";
      return 0;
    }
    if (!onlyFiles && a == "--trace")
      options.trace = true;
    else if (!onlyFiles && a == "--")
      onlyFiles = true;
    else if (!onlyFiles && a.size() > 1 && a[0] == '-') {
      err << "hunt scenario: unknown option '" << a << "' (see 'hunt scenario --help')\n";
      return 2;
    } else
      files.push_back(a);
  }
  if (files.empty()) {
    err << "hunt scenario: no scenario files given (see 'hunt scenario --help')\n";
    return 2;
  }
  // Wraps the caller's prepare step instead of replacing it. The old function is moved into the
  // lambda before the assignment happens, so the wrapper does not call itself. It runs first, when
  // there is one, and the address is configured after it.
  if (remoteConfig)
    options.prepare = [prepare = std::move(options.prepare), url = *remoteConfig](engine::World& device) {
      if (prepare) prepare(device);
      services::RemoteConfigOptions remote;
      remote.serverUrl = url;
      device.system<services::RemoteConfig>().Configure(remote);
    };
  return RunScenarioFiles(files, options, out);
}

}  // namespace frontend

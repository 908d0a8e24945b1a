// The expectations of the scenario language (the `expect` forms, also used by `until`).

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "frontend/headless/Bindings.h"
#include "frontend/scenario/ScenarioContext.h"
#include "game/hud/GenericPopup.h"
#include "net/Value.h"
#include "net/client/RoomClient.h"
#include "services/analytics/Analytics.h"

namespace frontend {

namespace {

// Inclusive margin for float comparisons. A stored float 0.1 widens to about 0.1000000015, so an
// exact comparison with the written 0.1 would fail. With this margin 0.333 matches a third, but
// 0.33 does not.
constexpr double kTolerance = 0.001;

Check Holds() { return Check{true, {}, {}}; }
// Used for both outcomes: `found` is filled in even when the check holds, so callers need not
// branch.
Check Found(bool holds, std::string found) { return Check{holds, std::move(found), {}}; }
// `holds` stays false, so an expectation that could not be evaluated does not pass, not even a
// negated one.
Check Error(std::string error) { return Check{false, {}, std::move(error)}; }

// Quoting is what separates the keyword from text: none means nothing there, "none" means those
// four letters.
bool IsBareNone(const ScenarioWord& w) { return !w.quoted && w.text == "none"; }

std::string BoolText(bool b) { return b ? "true" : "false"; }

// Whether a field's value (as the type table gives it) equals what the scenario wrote; `found`
// gets the value as a scenario would write it.
bool VariantMatches(const engine::Variant& v, const ScenarioWord& want, std::string& found) {
  // A quoted word is not read as a number, so "5" does not match an int field holding 5. `number`
  // falls back to 0, which is why each use tests isNumber first.
  const std::optional<double> parsed = want.quoted ? std::nullopt : ParseDecimal(want.text);
  const bool isNumber = parsed.has_value();
  const double number = parsed.value_or(0);
  switch (v.kind()) {
    // `found` has to be assigned before the return, which compares the written word with it.
    case engine::Kind::Bool: found = BoolText(v.asBool()); return !want.quoted && want.text == found;
    case engine::Kind::Int:
      found = std::to_string(v.asInt());
      // Whole numbers are compared exactly, without the tolerance: 3.001 does not match 3.
      return isNumber && number == static_cast<double>(v.asInt());
    case engine::Kind::Float:
      found = v.ToString();
      return isNumber && std::fabs(number - static_cast<double>(v.asFloat())) <= kTolerance;
    // Quotes make no difference to a string field: hello and "hello" both match. `found` is quoted
    // so that it reads as scenario syntax.
    case engine::Kind::String: found = QuoteScenarioString(v.asString()); return want.text == v.asString();
    case engine::Kind::Enum:
      found = v.ToString();
      // An enum matches by its text or by its number; only the number has to be unquoted.
      return want.text == found || (isNumber && number == static_cast<double>(v.asInt()));
    case engine::Kind::Object:
    case engine::Kind::Component: {
      const engine::GameObject* g = ObjectOf(v);
      found = QuoteScenarioString(g->name());
      // Only the object's name is compared. For a component, its type plays no part, so a
      // reference to another component on the same object would match too.
      return want.text == g->name();
    }
    case engine::Kind::Null: found = "none"; return IsBareNone(want);
    // A list never matches a written value; its size can be tested with the `length` form.
    case engine::Kind::List: found = fmt::format("a list of {} entries", v.asList().size()); return false;
    default: found = v.ToString(); return want.text == found;
  }
}

// Whether a room or player property equals what the scenario wrote (`none`: absent).
bool PropertyMatches(const net::Value* v, const ScenarioWord& want, std::string& found) {
  if (!v) {
    found = "absent";
    return IsBareNone(want);
  }
  found = v->ToString();
  // A property that exists never matches a bare none. Without this line, a string property holding
  // the text none would match it in the String case below.
  if (IsBareNone(want)) return false;
  switch (v->type()) {
    case net::ValueType::Bool: return !want.quoted && want.text == BoolText(v->asBool());
    case net::ValueType::Byte:
    case net::ValueType::Int:
    // The three integer widths are widened to one type, so a scenario need not know which one the
    // game sent. The comparison is exact, and a word that does not parse as a number does not
    // match.
    case net::ValueType::Long: {
      if (want.quoted) return false;
      const long long actual = v->isByte()  ? v->asByte()
                               : v->isInt() ? v->asInt()
                                            : static_cast<long long>(v->asLong());
      const std::optional<double> n = ParseDecimal(want.text);
      return n && *n == static_cast<double>(actual);
    }
    case net::ValueType::Float:
    case net::ValueType::Double: {
      const double actual = v->isFloat() ? v->asFloat() : v->asDouble();
      const std::optional<double> n = want.quoted ? std::nullopt : ParseDecimal(want.text);
      return n && std::fabs(*n - actual) <= kTolerance;
    }
    case net::ValueType::String: return want.text == v->asString();
    default: return want.text == found;
  }
}

// A bare true or false gives a boolean key; the quoted forms give text keys. Other words, digits
// included, become text keys: 5 looks up the key "5".
net::PropertyKey KeyArg(const ScenarioWord& w) {
  if (!w.quoted && w.text == "true") return net::PropertyKey(true);
  if (!w.quoted && w.text == "false") return net::PropertyKey(false);
  return net::PropertyKey(w.text);
}

// The text a label or an input field shows.
std::optional<std::string> TextOf(const engine::GameObject& g) {
  // The input field is asked first, so an object that has both gives the field's text. An empty
  // label gives an empty string, not nullopt, which lets callers tell "shows nothing" from "has no
  // text widget".
  if (auto* f = g.GetComponent<engine::InputField>()) return f->text();
  if (auto* t = g.GetComponent<engine::Text>()) return t->text;
  return std::nullopt;
}

// Describes the whole captured log, not lines close to the wanted text: a failing `log` check
// reports how many lines there were and quotes the last one.
std::string LastLine(const engine::DebugLog& log) {
  const auto& lines = log.captured();
  if (lines.empty()) return "nothing was logged";
  return fmt::format("{} line{} logged, the last {}", lines.size(), lines.size() == 1 ? "" : "s",
                     QuoteScenarioString(lines.back().text));
}

net::RoomClient& ClientOf(engine::World& w) { return w.system<net::RoomClient>(); }

std::string EventsSeen(const services::Analytics& analytics) {
  const auto& events = analytics.Events();
  if (events.empty()) return "no event was logged";
  return fmt::format("{} event{} logged, the last {}", events.size(), events.size() == 1 ? "" : "s",
                     QuoteScenarioString(events.back().name));
}

// `n` includes the form's own word, so `active REF true` counts as 3. It throws while the
// expectation is being compiled, before any device is looked at.
void Arity(const std::vector<ScenarioWord>& w, std::size_t n, const char* usage) {
  if (w.size() != n) throw ScenarioFailure(fmt::format("usage: expect {}", usage));
}

// The value a REF names (an object or component counts by its object's name).
Check ValueAt(ScenarioContext& ctx, const ScenarioRef& ref, const ScenarioWord& want) {
  std::string error;
  RefTarget t;
  if (!ResolveRef(ctx.device(), ref, t, error)) return Error(error);
  engine::Variant v;
  // At most one part of the target is used, with a value preferred over a component and a
  // component over an object. If none is set, `v` keeps its default-constructed state and is
  // compared as that.
  if (t.value)
    v = *t.value;
  else if (t.component)
    v = engine::Variant(static_cast<engine::Object*>(t.component.get()));
  else if (t.object)
    v = engine::Variant(static_cast<engine::Object*>(t.object.get()));
  std::string found;
  const bool holds = VariantMatches(v, want, found);
  return Found(holds, found);
}

}  // namespace

// Works in two stages. Here the words are checked and parsed, so a malformed line throws before
// anything is evaluated. The returned closure holds the parsed arguments by value, because `words`
// may be gone when it runs, and it looks up its objects afresh at each call, so the same
// expectation can be evaluated repeatedly as the world changes.
Expectation CompileExpectation(const std::vector<ScenarioWord>& words) {
  if (words.empty()) throw ScenarioFailure("an expectation is missing");
  Expectation e;
  e.text = JoinWords(words);
  // A quoted first word gives an empty kind, which matches no form and ends in the
  // unknown-expectation failure at the bottom.
  const std::string kind = words[0].quoted ? std::string() : words[0].text;

  if (kind == "active") {
    Arity(words, 3, "active REF true|false");
    const ScenarioRef ref = RefArg(words[1]);
    const bool want = BoolArg(words[2], "active");
    e.evaluate = [ref, want](ScenarioContext& ctx) {
      std::string error;
      engine::GameObject* g = ResolveObject(ctx.device(), ref, error);
      if (!g) return Error(error);
      // Reads activeInHierarchy, not the activeSelf flag that the state hash records, so the two
      // can disagree about the same object.
      return Found(g->activeInHierarchy() == want, BoolText(g->activeInHierarchy()));
    };
  } else if (kind == "text" || kind == "text-contains") {
    Arity(words, 3, "text|text-contains REF \"...\"");
    const ScenarioRef ref = RefArg(words[1]);
    const std::string want = words[2].text;
    const bool contains = kind == "text-contains";
    e.evaluate = [ref, want, contains](ScenarioContext& ctx) {
      std::string error;
      engine::GameObject* g = ResolveObject(ctx.device(), ref, error);
      if (!g) return Error(error);
      const std::optional<std::string> text = TextOf(*g);
      // An object without a text widget is an error rather than a mismatch, since there is nothing
      // to compare.
      if (!text) return Error(fmt::format("{} has no label or input field", ref.text));
      // The plain form needs the entire text to be equal. An empty string is found in every text,
      // so `text-contains REF ""` holds for any label, even an empty one.
      return Found(contains ? text->find(want) != std::string::npos : *text == want, QuoteScenarioString(*text));
    };
  } else if (kind == "interactable") {
    Arity(words, 3, "interactable REF true|false");
    const ScenarioRef ref = RefArg(words[1]);
    const bool want = BoolArg(words[2], "interactable");
    e.evaluate = [ref, want](ScenarioContext& ctx) {
      std::string error;
      engine::GameObject* g = ResolveObject(ctx.device(), ref, error);
      if (!g) return Error(error);
      auto* s = g->GetComponent<engine::Selectable>();
      if (!s) return Error(fmt::format("{} has no button or other widget a player acts on", ref.text));
      // Compares the widget's own flag alone; whether the object is active has to be asked with
      // `active`.
      return Found(s->interactable == want, BoolText(s->interactable));
    };
  } else if (kind == "fill") {
    Arity(words, 3, "fill REF NUMBER");
    const ScenarioRef ref = RefArg(words[1]);
    const double want = NumberArg(words[2], "fill amount");
    e.evaluate = [ref, want](ScenarioContext& ctx) {
      std::string error;
      engine::GameObject* g = ResolveObject(ctx.device(), ref, error);
      if (!g) return Error(error);
      auto* image = g->GetComponent<engine::Image>();
      if (!image) return Error(fmt::format("{} has no image", ref.text));
      return Found(std::fabs(image->fillAmount() - want) <= kTolerance, fmt::format("{}", image->fillAmount()));
    };
  } else if (kind == "value") {
    Arity(words, 3, "value TYPE.field VALUE");
    const ScenarioRef ref = RefArg(words[1]);
    const ScenarioWord want = words[2];
    e.evaluate = [ref, want](ScenarioContext& ctx) { return ValueAt(ctx, ref, want); };
  } else if (kind == "pref") {
    Arity(words, 3, "pref KEY VALUE");
    const std::string key = words[1].text;
    const ScenarioWord want = words[2];
    e.evaluate = [key, want](ScenarioContext& ctx) {
      const std::optional<engine::PrefsStore::Entry> entry = ctx.device().prefs().Lookup(key);
      // A missing key is a normal state of the preferences, so it is reported as a mismatch and
      // not as an error.
      if (!entry) return Found(false, "no such key");
      const std::string text = entry->ValueText();
      // The stored type decides how the word is read. The type is put in front of the value in the
      // message, so a mismatch such as int 5 against a quoted "5" can be understood.
      switch (entry->type) {
        case engine::PrefType::Int: {
          const std::optional<int> n = want.quoted ? std::nullopt : ParseWhole(want.text);
          return Found(n && *n == std::get<int>(entry->value), "int " + text);
        }
        case engine::PrefType::Float: {
          const std::optional<double> n = want.quoted ? std::nullopt : ParseDecimal(want.text);
          return Found(n && std::fabs(*n - std::get<float>(entry->value)) <= kTolerance, "float " + text);
        }
        // Quoting is ignored here: a stored string 5 matches both 5 and "5".
        case engine::PrefType::String: return Found(want.text == text, "string " + QuoteScenarioString(text));
      }
      return Found(false, text);
    };
  } else if (kind == "no-pref") {
    Arity(words, 2, "no-pref KEY");
    const std::string key = words[1].text;
    e.evaluate = [key](ScenarioContext& ctx) {
      const std::optional<engine::PrefsStore::Entry> entry = ctx.device().prefs().Lookup(key);
      // Only the key's absence counts; a key that holds 0 or an empty string still fails the
      // check.
      if (!entry) return Holds();
      return Found(false, fmt::format("{} {}", engine::PrefTypeName(entry->type), entry->ValueText()));
    };
  } else if (kind == "log" || kind == "no-log" || kind == "log-contains" || kind == "no-log-contains") {
    Arity(words, 2, (kind + " \"...\"").c_str());
    const std::string text = words[1].text;
    // rfind with position 0 tests the prefix only. The two flags cover all four forms: `log` gives
    // false and false, `no-log-contains` gives true and true.
    const bool negated = kind.rfind("no-", 0) == 0;
    const bool part = kind.find("contains") != std::string::npos;
    e.evaluate = [text, negated, part](ScenarioContext& ctx) {
      const engine::DebugLog& log = ctx.device().log();
      const bool seen = part ? log.ContainsText(text) : log.Contains(text);
      // This text is fixed because it only matters when the check fails, which for a negated form
      // means that the line was seen.
      if (negated) return Found(!seen, "it was logged");
      return Found(seen, LastLine(log));
    };
  } else if (kind == "event" || kind == "no-event") {
    Arity(words, 2, (kind + " \"name\"").c_str());
    const std::string name = words[1].text;
    const bool negated = kind == "no-event";
    e.evaluate = [name, negated](ScenarioContext& ctx) {
      const services::Analytics& analytics = ctx.device().system<services::Analytics>();
      const int n = analytics.Count(name);
      // The negated form reports how often the event came; the plain form below lists what was
      // logged instead, as its own count would be 0.
      if (negated) return Found(n == 0, fmt::format("it was logged {} time{}", n, n == 1 ? "" : "s"));
      return Found(n > 0, EventsSeen(analytics));
    };
  } else if (kind == "popup") {
    Arity(words, 3, "popup \"heading\" \"description\"");
    const std::string heading = words[1].text;
    const std::string description = words[2].text;
    e.evaluate = [heading, description](ScenarioContext&) {
      // The instance is a per-device static, so this form does not use its context argument. It
      // relies on the scope entered by the wrapper at the end of this function; without it,
      // another device's popups could be read.
      GenericPopup* popups = GenericPopup::instance->get();
      if (!popups) return Error("the game has no popup set (GenericPopup)");
      const GenericPopup::Popup* p = popups->Find("popup");
      if (!p) return Error("the popup set has no popup named \"popup\"");
      // A popup without a heading label counts as having an empty heading, so it matches "" in the
      // scenario. The description is treated the same way.
      const std::string shownHeading = p->heading ? p->heading->text : std::string();
      const std::string shownText = p->description ? p->description->text : std::string();
      const std::string shown = QuoteScenarioString(shownHeading) + " " + QuoteScenarioString(shownText);
      // Visibility is tested before the texts, because a hidden popup can still hold the wanted
      // words from its last use. They appear in the message as a hint.
      if (!p->panel || !p->panel->activeInHierarchy()) return Found(false, "no popup shown (last texts " + shown + ")");
      return Found(shownHeading == heading && shownText == description, "the popup shows " + shown);
    };
  } else if (kind == "scene") {
    Arity(words, 2, "scene NAME");
    const std::string want = words[1].text;
    e.evaluate = [want](ScenarioContext& ctx) {
      const engine::Scene s = ctx.device().scenes().activeScene();
      // Validity is tested first, so a name left in an invalid scene cannot match.
      return Found(s.isValid() && s.name == want, s.isValid() ? s.name : "no scene loaded");
    };
  } else if (kind == "name") {
    Arity(words, 3, "name REF \"name\"");
    const ScenarioRef ref = RefArg(words[1]);
    const ScenarioWord want = words[2];
    e.evaluate = [ref, want](ScenarioContext& ctx) {
      std::string error;
      engine::GameObject* g = nullptr;
      if (!ResolveMaybeObject(ctx.device(), ref, g, error)) return Error(error);
      // A reference can resolve and still point at nothing. That is not an error here: it is
      // exactly what a bare none asks for.
      if (!g) return Found(IsBareNone(want), "none");
      // An object really called none has to be written in quotes, because the bare word stands for
      // no object.
      return Found(!IsBareNone(want) && g->name() == want.text, QuoteScenarioString(g->name()));
    };
  } else if (kind == "near") {
    Arity(words, 4, "near REF REF DISTANCE");
    const ScenarioRef a = RefArg(words[1]);
    const ScenarioRef b = RefArg(words[2]);
    const double distance = NumberArg(words[3], "distance");
    e.evaluate = [a, b, distance](ScenarioContext& ctx) {
      std::string error;
      engine::GameObject* ga = ResolveObject(ctx.device(), a, error);
      if (!ga) return Error(error);
      engine::GameObject* gb = ResolveObject(ctx.device(), b, error);
      if (!gb) return Error(error);
      const engine::Vector3 d = ga->transform().position() - gb->transform().position();
      // Each factor is widened before multiplying, so the squares are summed in double. Positions
      // (0, 0, 0) and (3, 4, 0) are 5 apart, and a written distance of 5 holds because the limit
      // is inclusive.
      const double apart = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
      return Found(apart <= distance, fmt::format("{:.3f} apart", apart));
    };
  } else if (kind == "count") {
    Arity(words, 3, "count TYPE N");
    const ScenarioRef ref = RefArg(words[1]);
    // The word is parsed as a reference only to get its type name. Anything that narrows it to one
    // object or goes on to a field is refused, because the count below uses the type alone and
    // would silently ignore the rest.
    if (ref.byName || ref.ordinal || ref.on || !ref.steps.empty())
      throw ScenarioFailure("usage: expect count TYPE N (a bare type name)");
    const int want = WholeArg(words[2], "count");
    const std::string type = ref.type;
    e.evaluate = [type, want](ScenarioContext& ctx) {
      const int n = static_cast<int>(LiveComponents(ctx.device(), type).size());
      return Found(n == want, std::to_string(n));
    };
  } else if (kind == "length") {
    Arity(words, 3, "length REF N");
    const ScenarioRef ref = RefArg(words[1]);
    const int want = WholeArg(words[2], "length");
    e.evaluate = [ref, want](ScenarioContext& ctx) {
      std::string error;
      RefTarget t;
      if (!ResolveRef(ctx.device(), ref, t, error)) return Error(error);
      // A reference that ends at an object or component has no value and gives the same error as a
      // value of another kind.
      if (!t.value || !t.value->isList()) return Error(fmt::format("{} is not a list", ref.text));
      const int n = static_cast<int>(t.value->asList().size());
      return Found(n == want, std::to_string(n));
    };
  } else if (kind == "tagged") {
    Arity(words, 3, "tagged TAG N");
    const std::string tag = words[1].text;
    const int want = WholeArg(words[2], "count");
    e.evaluate = [tag, want](ScenarioContext& ctx) {
      int n = 0;
      // The condition adds 1 or 0 per object: an object with the tag that is not active in the
      // hierarchy is left out.
      for (engine::GameObject* g : ctx.device().objects()) n += g->activeInHierarchy() && g->CompareTag(tag);
      return Found(n == want, std::to_string(n));
    };
  } else if (kind == "room") {
    // The second word picks the form and must be bare; a quoted "players" or "prop" ends in the
    // usage failure.
    if (words.size() == 3 && words[1].text == "players" && !words[1].quoted) {
      const int want = WholeArg(words[2], "player count");
      e.evaluate = [want](ScenarioContext& ctx) {
        net::Room* room = ClientOf(ctx.device()).CurrentRoom();
        // Being outside a room counts as zero players, so `room players 0` holds there.
        if (!ClientOf(ctx.device()).InRoom() || !room) return Found(want == 0, "not in a room");
        return Found(room->PlayerCount() == want, std::to_string(room->PlayerCount()));
      };
    } else if (words.size() == 4 && words[1].text == "prop" && !words[1].quoted) {
      const net::PropertyKey key = KeyArg(words[2]);
      const ScenarioWord want = words[3];
      e.evaluate = [key, want](ScenarioContext& ctx) {
        net::Room* room = ClientOf(ctx.device()).CurrentRoom();
        // Unlike the player count, a property check fails outside a room even when none is wanted:
        // absence is only accepted from a room that exists.
        if (!ClientOf(ctx.device()).InRoom() || !room) return Found(false, "not in a room");
        std::string found;
        const bool holds = PropertyMatches(room->CustomProperties().Find(key), want, found);
        return Found(holds, found);
      };
    } else {
      throw ScenarioFailure("usage: expect room players N | expect room prop KEY VALUE");
    }
  } else if (kind == "player") {
    if (words.size() != 5 || words[2].text != "prop") throw ScenarioFailure("usage: expect player NAME prop KEY VALUE");
    const std::string nick = words[1].text;
    const net::PropertyKey key = KeyArg(words[3]);
    const ScenarioWord want = words[4];
    e.evaluate = [nick, key, want](ScenarioContext& ctx) {
      net::RoomClient& client = ClientOf(ctx.device());
      if (!client.InRoom()) return Found(false, "not in a room");
      // The first player with this nickname decides; if two share it, the second is not looked at.
      // A name that is not found fails even when the wanted value is none.
      for (net::Player* p : client.PlayerList())
        if (p->NickName() == nick) {
          std::string found;
          const bool holds = PropertyMatches(p->CustomProperties().Find(key), want, found);
          return Found(holds, found);
        }
      return Found(false, fmt::format("no player {} in the room", QuoteScenarioString(nick)));
    };
  } else if (kind == "master") {
    Arity(words, 2, "master NAME");
    const std::string nick = words[1].text;
    e.evaluate = [nick](ScenarioContext& ctx) {
      net::RoomClient& client = ClientOf(ctx.device());
      if (!client.InRoom()) return Found(false, "not in a room");
      net::Player* m = client.MasterClient();
      // The client can be in a room and still return no master client, so the pointer is tested
      // before its name is read.
      return Found(m && m->NickName() == nick, m ? QuoteScenarioString(m->NickName()) : "no master client");
    };
  } else {
    throw ScenarioFailure(fmt::format("unknown expectation '{}'", words[0].text));
  }
  // Bound fields may read the game's per-device statics (instances, static fields): the device
  // is entered while its expectations are evaluated.
  e.evaluate = [inner = std::move(e.evaluate)](ScenarioContext& ctx) {
    // device() throws a ScenarioFailure when there is no current device, so every form, including
    // those that ignore the context, needs one. The scope lasts until the inner check has returned
    // its result.
    engine::WorldScope scope(ctx.device());
    return inner(ctx);
  };
  return e;
}

}  // namespace frontend

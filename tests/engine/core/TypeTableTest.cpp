// The type table: components found and created by name, every field kind set and read back,
// wrong kinds refused with their reason, overloaded and static operations, events, inheritance.

#include <gtest/gtest.h>

#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Color;
using engine::GameObject;
using engine::Kind;
using engine::Quaternion;
using engine::Ref;
using engine::Variant;
using engine::Vector2;
using engine::Vector3;

// The numbers leave a gap on purpose of the checks below: 2 lies between Rain (1) and Fog (4) yet
// names nothing, so a conversion that only tested the range would wrongly take it.
enum class Weather { Clear = 0, Rain = 1, Fog = 4 };

}  // namespace

// The anonymous namespace is closed around this because a specialization has to stand in a scope
// that encloses the template. It also has to come before the first binding of a Weather member, or
// the primary template would be used there.
template <>
struct engine::EnumNames<Weather> {
  // Hands out one function-local static, so each call gives the same address. The tests rely on
  // that when they compare enum types by pointer.
  static const EnumType& type() {
    // The order of the names matters too: refusals list them as written here, as in "no value 2 in
    // Weather (Clear, Rain, Fog)".
    static const EnumType t{"Weather", {{"Clear", 0}, {"Rain", 1}, {"Fog", 4}}};
    return t;
  }
};

namespace {

// Serves as the target of the component references in Kinds; its own type name turns up in their
// refType and in the refusal "object 'Bare' has no Beacon".
class Beacon : public engine::Component {
  HUNT_COMPONENT(Beacon)
 public:
  int strength = 0;
  static void Reflect(engine::TypeBuilder<Beacon>& t) { t.field("strength", &Beacon::strength); }
};

/// A component with a field of every kind.
class Kinds : public engine::Component {
  HUNT_COMPONENT(Kinds)
 public:
  bool b = false;
  int i = 0;
  float f = 0;
  std::string s;
  Weather e = Weather::Clear;
  Vector2 v2;
  Vector3 v3;
  Quaternion q;
  Color c;
  Ref<GameObject> object;
  // Reported as Kind::Object, not as a component: it is set from a GameObject, stores that
  // object's transform and reads back as the object.
  engine::Transform* point = nullptr;
  Ref<Beacon> beacon;
  // A raw pointer binds with the same kind as the Ref above it, so both ways of holding a
  // component go through the same conversions.
  Beacon* rawBeacon = nullptr;
  // std::vector<bool> packs its entries and has no real bool& to hand out, so this list covers a
  // case the other vectors don't.
  std::vector<bool> bs;
  std::vector<int> is;
  std::vector<float> fs;
  std::vector<std::string> ss;
  std::vector<Weather> es;
  std::vector<Vector2> v2s;
  std::vector<Vector3> v3s;
  std::vector<Quaternion> qs;
  std::vector<Color> cs;
  std::vector<Ref<GameObject>> objects;
  std::vector<engine::Transform*> points;
  std::vector<Ref<Beacon>> beacons;
  // A const member can be bound but not written; setting it answers "read-only" whatever the
  // value's kind.
  const int fixed = 7;

  // The tests reach members only through the names given here. A new member needs a line here and
  // a row in the round-trip table before it is covered.
  static void Reflect(engine::TypeBuilder<Kinds>& t) {
    t.field("b", &Kinds::b);
    t.field("i", &Kinds::i);
    t.field("f", &Kinds::f);
    t.field("s", &Kinds::s);
    t.field("e", &Kinds::e);
    t.field("v2", &Kinds::v2);
    t.field("v3", &Kinds::v3);
    t.field("q", &Kinds::q);
    t.field("c", &Kinds::c);
    t.field("object", &Kinds::object);
    t.field("point", &Kinds::point);
    t.field("beacon", &Kinds::beacon);
    t.field("rawBeacon", &Kinds::rawBeacon);
    t.field("bs", &Kinds::bs);
    t.field("is", &Kinds::is);
    t.field("fs", &Kinds::fs);
    t.field("ss", &Kinds::ss);
    t.field("es", &Kinds::es);
    t.field("v2s", &Kinds::v2s);
    t.field("v3s", &Kinds::v3s);
    t.field("qs", &Kinds::qs);
    t.field("cs", &Kinds::cs);
    t.field("objects", &Kinds::objects);
    t.field("points", &Kinds::points);
    t.field("beacons", &Kinds::beacons);
    t.field("fixed", &Kinds::fixed);
  }
};

class TypeTableTest : public hunt::test::WorldTest {
 protected:
  // Looks the name up in the type the component itself reports, so a reference to the base class
  // is enough to reach the fields of Kinds or Beacon.
  const engine::FieldInfo& field(const engine::Component& c, std::string_view name) {
    const engine::FieldInfo* f = c.typeInfo().findField(name);
    EXPECT_NE(f, nullptr) << name;
    return *f;
  }
};

// Types of other modules that nothing in this test program uses are in the table from the
// start, and each creates its component on an object.
TEST_F(TypeTableTest, EveryLinkedComponentTypeIsFoundAndCreatedByName) {
  // Apart from Kinds, these names appear only as strings. Naming the classes in code instead would
  // no longer show that they are registered without being used.
  for (const char* name :
       {"Canvas", "Button", "Text", "RectTransform", "BoxCollider", "Rigidbody", "Terrain", "Camera", "Light",
        "SceneRenderSettings", "AudioSource", "Animator", "Joystick", "TouchPad", "Renderer", "Kinds"}) {
    const engine::TypeInfo* type = engine::FindType(name);
    ASSERT_NE(type, nullptr) << name;
    ASSERT_TRUE(type->creatable()) << name;
    GameObject* g = GameObject::Create(std::string("Made ") + name);
    engine::Component* c = type->create(*g);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->typeName(), name);
    // Compares addresses: the type found by name and the one the new component reports must be the
    // same entry, not an equal copy.
    EXPECT_EQ(&c->typeInfo(), type);
    // create() also attaches what it makes, and the newest component is the last in the object's
    // list.
    EXPECT_EQ(g->components().back().get(), c);
  }
  const engine::TypeInfo* collider = engine::FindType("Collider");
  ASSERT_NE(collider, nullptr);
  EXPECT_FALSE(collider->creatable());  // abstract: only its shapes are made
  // Asking an abstract type for a component gives null, so callers can test creatable() first or
  // check the result.
  EXPECT_EQ(collider->create(*GameObject::Create("X")), nullptr);
  EXPECT_EQ(engine::FindType("NoSuchComponent"), nullptr);
}

// Sets each bound kind through a Variant and expects the very same value back, so the rows use
// values already in the form the field reports. Converted values have their own test below.
TEST_F(TypeTableTest, EveryFieldKindRoundTrips) {
  GameObject* a = GameObject::Create("A");
  GameObject* bObj = GameObject::Create("B");
  auto* beacon = bObj->AddComponent<Beacon>();
  auto* k = GameObject::Create("K")->AddComponent<Kinds>();
  const engine::EnumType& weather = engine::EnumNames<Weather>::type();
  struct Case {
    const char* field;
    Kind kind;
    Variant value;
  };
  // Some rows carry an edge case. "point" gives an object for a Transform pointer, "ss" ends with
  // an empty string, and "beacons" holds a null Variant as its second entry, which must stay in
  // the list as an empty reference.
  const std::vector<Case> cases = {
      {"b", Kind::Bool, true},
      {"i", Kind::Int, -42},
      {"f", Kind::Float, 2.5f},
      {"s", Kind::String, "forty two"},
      {"e", Kind::Enum, engine::EnumValue{&weather, 4}},
      {"v2", Kind::Vector2, Vector2{1, -2}},
      {"v3", Kind::Vector3, Vector3{1, 2, 3}},
      {"q", Kind::Quaternion, Quaternion{0, 0.6f, 0, 0.8f}},
      {"c", Kind::Color, Color{0.1f, 0.2f, 0.3f, 0.4f}},
      {"object", Kind::Object, a},
      {"point", Kind::Object, bObj},
      {"beacon", Kind::Component, beacon},
      {"rawBeacon", Kind::Component, beacon},
      {"bs", Kind::List, Variant::List{true, false}},
      {"is", Kind::List, Variant::List{3, 1}},
      {"fs", Kind::List, Variant::List{0.5f}},
      {"ss", Kind::List, Variant::List{"x", "y", ""}},
      {"es", Kind::List, Variant::List{engine::EnumValue{&weather, 1}, engine::EnumValue{&weather, 0}}},
      {"v2s", Kind::List, Variant::List{Vector2{1, 1}}},
      {"v3s", Kind::List, Variant::List{Vector3{0, 1, 0}, Vector3{1, 0, 0}}},
      {"qs", Kind::List, Variant::List{Quaternion{}}},
      {"cs", Kind::List, Variant::List{Color::red(), Color::clear()}},
      {"objects", Kind::List, Variant::List{a, bObj}},
      {"points", Kind::List, Variant::List{bObj}},
      {"beacons", Kind::List, Variant::List{beacon, Variant()}},
  };
  for (const Case& c : cases) {
    const engine::FieldInfo& f = field(*k, c.field);
    // Checked before anything is set, since the kind comes from the binding and not from the value
    // held.
    EXPECT_EQ(f.type.kind, c.kind) << c.field;
    std::string error;
    // Stops at the first refusal, because reading the field back would then tell nothing about
    // this row.
    ASSERT_TRUE(f.set(*k, c.value, &error)) << c.field << ": " << error;
    EXPECT_EQ(f.get(*k), c.value) << c.field << " reads " << f.get(*k).ToString();
  }
  // The members themselves hold what was set.
  EXPECT_EQ(k->e, Weather::Fog);
  // The object given was turned into its transform on the way in, although reading the field
  // answers the object again.
  EXPECT_EQ(k->point, &bObj->transform());
  // Two entries, so the null one was kept and not dropped.
  EXPECT_EQ(k->beacons.size(), 2u);
  EXPECT_EQ(k->beacons[0].get(), beacon);
  // For a reference the kind alone says only "component"; refType carries the name of the type it
  // accepts.
  EXPECT_EQ(field(*k, "beacon").type.refType, "Beacon");
  // A list has Kind::List itself, and what it holds is described by entry(). For enums that leads
  // to the one shared EnumType.
  EXPECT_EQ(field(*k, "es").type.entry().enumType, &weather);
  // Entries of a list are read one by one.
  Variant entry;
  // Entries count from zero, so 1 is the second of the two vectors set above.
  ASSERT_TRUE(field(*k, "v3s").getEntry(*k, 1, entry));
  EXPECT_EQ(entry, Variant(Vector3{1, 0, 0}));
  std::string error;
  // An index equal to the size is the first one out of range: the call returns false and explains
  // itself, here with 2 for both the index and the size.
  EXPECT_FALSE(field(*k, "v3s").getEntry(*k, 2, entry, &error));
  EXPECT_EQ(error, "no entry 2 (the list holds 2)");
  // A destroyed object answers absent through the fields that refer to it.
  engine::Object::Destroy(bObj);
  // The destruction is asked for first and a frame is run before the field is looked at.
  frames(1);
  // The field still held the beacon of the destroyed object; its Ref now reads as a null Variant
  // instead of a stale pointer.
  EXPECT_TRUE(field(*k, "beacon").get(*k).isNull());
}

// Values of another kind are converted where that is safe, and refused with a reason otherwise.
TEST_F(TypeTableTest, FieldsConvertCloseKindsAndRefuseOthersWithTheReason) {
  GameObject* holder = GameObject::Create("Holder");
  auto* beacon = holder->AddComponent<Beacon>();
  GameObject* bare = GameObject::Create("Bare");
  auto* k = GameObject::Create("K")->AddComponent<Kinds>();
  struct Case {
    const char* field;
    Variant given;
    Variant reads;       // null: refused
    const char* reason;  // when refused
  };
  const engine::EnumType& weather = engine::EnumNames<Weather>::type();
  // Numbers convert only when nothing is lost: 4.0 becomes 4, while 4.5 is refused and not
  // rounded. Enums take a listed name or a listed number. In "#ff000080" the last pair is alpha,
  // hex 80 being 128, so it reads 128/255 or about 0.5; a color list of three entries may leave
  // alpha out and still equals green.
  const std::vector<Case> cases = {
      {"f", 3, 3.0f, ""},
      {"i", 4.0f, 4, ""},
      {"i", 4.5f, Variant(), "expects int, got float 4.5"},
      {"b", 1, true, ""},
      {"b", "yes", Variant(), "expects bool, got string \"yes\""},
      {"e", "Rain", engine::EnumValue{&weather, 1}, ""},
      {"e", 4, engine::EnumValue{&weather, 4}, ""},
      {"e", "Snow", Variant(), "no value \"Snow\" in Weather (Clear, Rain, Fog)"},
      {"e", 2, Variant(), "no value 2 in Weather (Clear, Rain, Fog)"},
      {"v3", Variant::List{1, 2, 3}, Vector3{1, 2, 3}, ""},
      {"v3", Variant::List{1, 2}, Variant(), "expects Vector3, got list of 2"},
      {"v2", Variant::List{0.5f, 2}, Vector2{0.5f, 2}, ""},
      {"q", Variant::List{0, 0, 0, 1}, Quaternion{}, ""},
      {"c", "#ff000080", Color{1, 0, 0, 128 / 255.0f}, ""},
      {"c", Variant::List{0, 1, 0}, Color::green(), ""},
      {"beacon", holder, beacon, ""},  // an object stands for its component of the type
      {"beacon", bare, Variant(), "object 'Bare' has no Beacon"},
      {"object", beacon, holder, ""},  // a component stands for its object
      {"s", 5, Variant(), "expects string, got int 5"},
      {"is", Variant::List{1, "two"}, Variant(), "entry 1: expects int, got string \"two\""},
      {"fixed", 3, Variant(), "read-only"},
  };
  // All rows write to the same component, so a field such as "e" still carries what an earlier row
  // set when the next one is tried.
  for (const Case& c : cases) {
    const engine::FieldInfo& f = field(*k, c.field);
    std::string error;
    const bool ok = f.set(*k, c.given, &error);
    // A null expected value marks a refusal. A row therefore can't express "accepted and reads
    // null"; that would need a separate check.
    if (c.reads.isNull()) {
      EXPECT_FALSE(ok) << c.field << " took " << c.given.ToString();
      // The whole text is compared. For a list the reason starts with the failing entry's index,
      // counted from zero, so the second entry of {1, "two"} is "entry 1".
      EXPECT_EQ(error, c.reason) << c.field;
    } else {
      ASSERT_TRUE(ok) << c.field << ": " << error;
      // Reads are compared in the field's own kind: the int 3 given to "f" has to come back as the
      // float 3.0.
      EXPECT_EQ(f.get(*k), c.reads) << c.field << " reads " << f.get(*k).ToString();
    }
  }
}

// Operations: overloads picked by arity and by kinds, static ones called through the type,
// results returned, and a clear error when no overload fits.
class Tutorial : public engine::Component {
  // Each void operation writes a different line to the log, which is how the tests see which
  // overload ran and with which arguments.
  HUNT_COMPONENT(Tutorial)
 public:
  std::vector<std::string> log;
  void NextTutorial(int step) { log.push_back("step " + std::to_string(step)); }
  void NextTutorial(float delay, int step) {
    // The delay is printed through Variant because std::to_string would give "1.500000"; this way
    // 1.5 reads "1.5" and 2 reads "2".
    log.push_back("step " + std::to_string(step) + " after " + Variant(delay).ToString());
  }
  void Say(int n) { log.push_back("int " + std::to_string(n)); }
  void Say(std::string s) { log.push_back("string " + s); }
  int Twice(int n) const { return 2 * n; }
  // The two static overloads return different values, so the result alone tells which one was
  // called.
  static Weather GetPlayerTeam() { return Weather::Rain; }
  static Weather GetPlayerTeam(int) { return Weather::Clear; }

  // An overloaded name has no single address, so Overload<...> selects one by its parameter types,
  // and Overload<> the one without any. The order of binding shows in the errors, which list the
  // overloads in this order.
  static void Reflect(engine::TypeBuilder<Tutorial>& t) {
    t.method("NextTutorial", engine::Overload<int>(&Tutorial::NextTutorial));
    t.method("NextTutorial", engine::Overload<float, int>(&Tutorial::NextTutorial));
    t.method("Say", engine::Overload<int>(&Tutorial::Say));
    t.method("Say", engine::Overload<std::string>(&Tutorial::Say));
    t.method("Twice", &Tutorial::Twice);
    t.method("GetPlayerTeam", engine::Overload<>(&Tutorial::GetPlayerTeam));
    t.method("GetPlayerTeam", engine::Overload<int>(&Tutorial::GetPlayerTeam));
  }
};

// Covers choice by count (one argument against two), choice by kind where the count is equal (the
// two Say overloads), and how results come back.
TEST_F(TypeTableTest, OverloadsArePickedByTheArgumentsGiven) {
  auto* tut = GameObject::Create("Tutorial")->AddComponent<Tutorial>();
  const engine::TypeInfo& type = tut->typeInfo();
  struct Case {
    const char* op;
    std::vector<Variant> args;
    const char* logged;
  };
  // In the third row the int 2 is converted to the float delay, which is why the line reads "after
  // 2".
  const std::vector<Case> cases = {
      {"NextTutorial", {3}, "step 3"},
      {"NextTutorial", {1.5f, 4}, "step 4 after 1.5"},
      {"NextTutorial", {2, 5}, "step 5 after 2"},  // an int fits the float delay
      {"Say", {7}, "int 7"},
      {"Say", {"hello"}, "string hello"},
  };
  for (const Case& c : cases) {
    std::string error;
    // The result pointer may be null, as it is here for operations that return nothing.
    ASSERT_TRUE(type.Invoke(*tut, c.op, c.args, nullptr, &error)) << c.op << ": " << error;
    // Rows share one component and its log grows, so only the newest line belongs to the current
    // row.
    EXPECT_EQ(tut->log.back(), c.logged);
  }
  Variant result;
  // Twice is a const member function and is invoked the same way; 21 goes in and 42 is written to
  // the result.
  ASSERT_TRUE(type.Invoke(*tut, "Twice", {21}, &result));
  EXPECT_EQ(result, Variant(42));
  // Static operations need no component.
  ASSERT_TRUE(type.InvokeStatic("GetPlayerTeam", {}, &result));
  // The result is an enum value, and asString() answers its name from EnumNames<Weather>, not the
  // number 1.
  EXPECT_EQ(result.asString(), "Rain");
  ASSERT_TRUE(type.InvokeStatic("GetPlayerTeam", {2}, &result));
  EXPECT_EQ(result.asString(), "Clear");
  // findMethods returns all entries bound under the name; index 0 is the overload without
  // parameters, which was bound first.
  EXPECT_TRUE(type.findMethods("GetPlayerTeam")[0]->isStatic);
}

// Checks the complete messages, so a change of wording, of type names or of binding order in
// Tutorial shows up here.
TEST_F(TypeTableTest, CallsThatFitNoOverloadSayWhatWasGiven) {
  auto* tut = GameObject::Create("Tutorial")->AddComponent<Tutorial>();
  const engine::TypeInfo& type = tut->typeInfo();
  struct Case {
    const char* op;
    std::vector<Variant> args;
    bool asStatic;
    const char* error;
  };
  // The float 2.5 fits neither Say: it has a fraction, so it is no int, and numbers don't turn
  // into strings. With a single overload, as for Twice, the reason that one didn't fit is added in
  // parentheses.
  const std::vector<Case> cases = {
      {"NextTutorial",
       {"two"},
       false,
       "Tutorial.NextTutorial: no overload takes (string); it takes NextTutorial(int) or NextTutorial(float, int)"},
      {"NextTutorial",
       {1, 2, 3},
       false,
       "Tutorial.NextTutorial: no overload takes (int, int, int); it takes NextTutorial(int) or NextTutorial(float, "
       "int)"},
      {"Say", {2.5f}, false, "Tutorial.Say: no overload takes (float); it takes Say(int) or Say(string)"},
      {"Twice", {}, false, "Tutorial.Twice: no overload takes (); it takes Twice(int) (expects 1 argument(s), got 0)"},
      {"Jump", {}, false, "Tutorial has no operation \"Jump\""},
      {"Twice", {1}, true, "Tutorial.Twice is not static: it needs a component"},
  };
  for (const Case& c : cases) {
    std::string error;
    // The static route is needed for the last row: Twice would accept {1}, and fails only because
    // no component is given.
    const bool ok = c.asStatic ? type.InvokeStatic(c.op, c.args, nullptr, &error)
                               : type.Invoke(*tut, c.op, c.args, nullptr, &error);
    EXPECT_FALSE(ok) << c.op;
    EXPECT_EQ(error, c.error);
  }
  // None of the refused calls reached a logging operation, not even partly.
  EXPECT_TRUE(tut->log.empty());
}

// Delayed calls by name pick the overload without arguments.
class Alarm : public engine::Component {
  // Counts the plain call and records the argument of the other separately, so a wrong pick shows
  // in both members.
  HUNT_COMPONENT(Alarm)
 public:
  int rings = 0, set = 0;
  void Ring() { ++rings; }
  void Ring(int n) { set = n; }
  static void Reflect(engine::TypeBuilder<Alarm>& t) {
    // The overload with an argument is bound first, so simply taking the first entry of that name
    // would fail the test.
    t.method("Ring", engine::Overload<int>(&Alarm::Ring));
    t.method("Ring", engine::Overload<>(&Alarm::Ring));
  }
};

TEST_F(TypeTableTest, DelayedCallsByNameRunTheOverloadWithoutArguments) {
  auto* alarm = GameObject::Create("Alarm")->AddComponent<Alarm>();
  alarm->Invoke("Ring", 0.1f);
  // Runs 0.2 seconds, past the 0.1 second delay; a count of exactly 1 also shows that the call
  // isn't repeated.
  advance(0.2);
  EXPECT_EQ(alarm->rings, 1);
  EXPECT_EQ(alarm->set, 0);
}

// Events take listeners by name and hand them the event's arguments.
class Dial : public engine::Component {
  HUNT_COMPONENT(Dial)
 public:
  engine::Event<int, std::string> onTurn;
  // Only the member is named; the parameter list the table reports comes from the Event's template
  // arguments.
  static void Reflect(engine::TypeBuilder<Dial>& t) { t.event("onTurn", &Dial::onTurn); }
};

TEST_F(TypeTableTest, EventListenersGetTheEventsArguments) {
  auto* dial = GameObject::Create("Dial")->AddComponent<Dial>();
  const engine::EventInfo* e = dial->typeInfo().findEvent("onTurn");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->params.size(), 2u);
  EXPECT_EQ(e->params[1].kind, Kind::String);
  std::vector<Variant> got;
  // The listener takes untyped Variants and stores them in a local by reference, so that local has
  // to outlive the call that raises the event.
  e->addListener(*dial, [&](const std::vector<Variant>& args) { got = args; });
  EXPECT_EQ(e->listenerCount(*dial), 1);
  // Raised on the member itself and not through the table: listeners added by name and typed
  // callers share one event.
  dial->onTurn.Invoke(3, "left");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Variant(3));
  EXPECT_EQ(got[1], Variant("left"));
}

// A derived type takes over its base's table; what it binds again under the same name (and
// parameters) replaces the base's entry; every type has "enabled".
class Animal : public engine::Component {
  HUNT_COMPONENT(Animal)
 public:
  int legs = 4;
  std::string last;
  void Speak() { last = "..."; }
  void Eat(int grams) { last = "ate " + std::to_string(grams); }
  static void Reflect(engine::TypeBuilder<Animal>& t) {
    t.field("legs", &Animal::legs);
    t.method("Speak", &Animal::Speak);
    t.method("Eat", &Animal::Eat);
  }
};
class Bird : public Animal {
  HUNT_COMPONENT(Bird)
 public:
  void Chirp() { last = "chirp"; }
  static void Reflect(engine::TypeBuilder<Bird>& t) {
    // The base's entries are taken over before Bird binds its own, so the two lines below have
    // something to replace.
    t.inherit<Animal>();
    // The bound name and the function need not match. Speak takes no parameters in either class,
    // so this replaces the base's entry; a different parameter list would have made it an
    // overload.
    t.method("Speak", &Bird::Chirp);
    // A property with only a getter is read-only, and here it turns an ordinary writable field of
    // the base into one: 4 legs read as 4 / 2 = 2.
    t.property("legs", [](const Bird& b) { return b.legs / 2; });
  }
};

TEST_F(TypeTableTest, InheritedTablesCarryTheBaseAndLetTheTypeReplaceEntries) {
  auto* bird = GameObject::Create("Bird")->AddComponent<Bird>();
  const engine::TypeInfo& type = bird->typeInfo();
  EXPECT_TRUE(type.is("Animal"));
  // The relation runs one way: a Bird is an Animal, but the Animal type is not a Bird.
  EXPECT_FALSE(engine::TypeOf<Animal>().is("Bird"));
  // Eat is bound by Animal alone and is found through Bird's type, acting on the inherited member.
  ASSERT_TRUE(type.Invoke(*bird, "Eat", {30}));
  EXPECT_EQ(bird->last, "ate 30");
  ASSERT_TRUE(type.Invoke(*bird, "Speak", {}));
  EXPECT_EQ(bird->last, "chirp");
  // One entry, so the new binding took the place of the old one and did not join it as a second
  // overload.
  EXPECT_EQ(type.findMethods("Speak").size(), 1u);
  EXPECT_EQ(type.findField("legs")->get(*bird), Variant(2));
  EXPECT_TRUE(type.findField("legs")->readOnly());
  // "enabled" comes with every type, readable and writable.
  const engine::FieldInfo* enabled = type.findField("enabled");
  ASSERT_NE(enabled, nullptr);
  // Writing through the table changes the component's real state, as the direct call to enabled()
  // confirms, and is not a copy kept by the table.
  ASSERT_TRUE(enabled->set(*bird, false));
  EXPECT_FALSE(bird->enabled());
  EXPECT_EQ(enabled->get(*bird), Variant(false));
}

// Engine components bind what a scene sets on them, with the kinds their data needs.
TEST_F(TypeTableTest, EngineComponentsBindTheirSceneFields) {
  struct Case {
    const char* type;
    const char* field;
    Variant value;
  };
  // Values are written the way scene data gives them, so enums appear as names, such as "Filled"
  // or "MiddleCenter". A misspelled name would fail at set() with a reason.
  const std::vector<Case> cases = {
      {"RectTransform", "anchoredPosition", Vector2{10, -4}},
      {"RectTransform", "anchorMin", Vector2{0, 1}},
      {"RectTransform", "localScale", Vector3{2, 2, 1}},
      {"Image", "color", Color{1, 0, 0, 0.5f}},
      {"Image", "fillAmount", 0.25f},
      {"Image", "type", "Filled"},
      {"Text", "text", "Coins: 0"},
      {"Text", "alignment", "MiddleCenter"},
      {"Canvas", "sortingOrder", 3},
      {"CanvasScaler", "referenceResolution", Vector2{1920, 1080}},
      {"Slider", "maxValue", 10.0f},
      {"Dropdown", "options", Variant::List{"Low", "High"}},
      {"InputField", "characterLimit", 12},
      {"BoxCollider", "size", Vector3{2, 3, 4}},
      {"BoxCollider", "isTrigger", true},
      {"SphereCollider", "radius", 1.5f},
      {"CapsuleCollider", "height", 1.8f},
      {"Rigidbody", "isKinematic", true},
      {"Terrain", "size", Vector3{300, 40, 300}},
      {"Camera", "fieldOfView", 70.0f},
      {"Camera", "backgroundColor", Color::black()},
      {"Light", "type", "Spot"},
      {"SceneRenderSettings", "fogMode", "Linear"},
      {"Animator", "runtimeController", "Hunter"},
      {"AudioSource", "loop", true},
      {"Renderer", "materials", Variant::List{"Bark", "Leaves"}},
      {"TouchButtonSpriteAnimator", "color", Color::gray()},
  };
  for (const Case& c : cases) {
    const engine::TypeInfo* type = engine::FindType(c.type);
    ASSERT_NE(type, nullptr) << c.type;
    // Each row gets a fresh object named after the type, so no row sees what another one set.
    engine::Component* comp = type->create(*GameObject::Create(c.type));
    const engine::FieldInfo* f = type->findField(c.field);
    ASSERT_NE(f, nullptr) << c.type << "." << c.field;
    std::string error;
    ASSERT_TRUE(f->set(*comp, c.value, &error)) << c.type << "." << c.field << ": " << error;
    Variant expected;
    // Converts the given value to the field's type first, because reading "type" answers an enum
    // value and not the string "Filled". A negative result means no conversion exists.
    ASSERT_GE(engine::ConvertValue(c.value, f->type, expected), 0);
    EXPECT_EQ(f->get(*comp), expected) << c.type << "." << c.field;
  }
  // Widgets' events are bound for listeners.
  for (const auto& [type, event] : std::vector<std::pair<const char*, const char*>>{{"Button", "onClick"},
                                                                                    {"Toggle", "onValueChanged"},
                                                                                    {"Slider", "onValueChanged"},
                                                                                    {"InputField", "onSubmit"},
                                                                                    {"TouchButton", "onDown"}}) {
    ASSERT_NE(engine::FindType(type), nullptr);
    EXPECT_NE(engine::FindType(type)->findEvent(event), nullptr) << type << "." << event;
  }
}

}  // namespace

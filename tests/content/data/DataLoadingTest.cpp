// Scenes and templates as data: every field kind set from a file and read back, references,
// listeners, template instances, scenes split over files, and the message of each data error.

#include <gtest/gtest.h>

#include "content/Content.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"
#include "engine/physics/Collider.h"
#include "engine/physics/LayerMask.h"
#include "engine/ui/Widgets.h"
#include "tests/support/WorldFixture.h"

namespace {

using content::Content;
using content::DataError;
using content::SourceFile;
using engine::GameObject;
using engine::Ref;
using engine::Variant;

// Parses JSON scenes and templates held in strings, builds them into a test world, and checks the
// resulting objects or the reported errors. Board is the reflected component that the data fills
// in, and Side gives it an enum field. Parsing collects errors about the entries themselves;
// references and refused values are checked when a scene is built, so tests that expect errors may
// need both steps. The fixture's error list is shared by the two: parse() empties it and
// BuildScene adds to it. The last test loads the game's own content instead.
enum class Side { None = 0, FPS = 1, RUZEZUV = 2 };

}  // namespace

// A specialization has to be declared in a namespace that encloses the template, so the unnamed
// namespace is closed before it and reopened after. It must also come before Board uses Side as a
// reflected field.
template <>
struct engine::EnumNames<Side> {
  static const EnumType& type() {
    // As a function-local static, the table is built once and has one address, which the tests put
    // into their expected EnumValue. The order of the names shows in the error text "Side (None,
    // FPS, RUZEZUV)".
    static const EnumType t{"Side", {{"None", 0}, {"FPS", 1}, {"RUZEZUV", 2}}};
    return t;
  }
};

namespace {

/// A game-like component with a field of every kind and operations for listeners.
class Board : public engine::Component {
  HUNT_COMPONENT(Board)
 public:
  bool flag = false;
  int count = 0;
  float ratio = 0;
  std::string title;
  Side side = Side::None;
  engine::Vector2 size2;
  engine::Vector3 point;
  engine::Quaternion turn;
  engine::Color tint;
  Ref<GameObject> panel;
  // Data gives a reference to an object, and the field receives that object's Transform. Read back
  // through reflection, it is expected to equal the GameObject again.
  engine::Transform* spawn = nullptr;
  // The single button is held by a Ref and the list further down holds raw pointers, so both ways
  // of storing a component reference are covered.
  Ref<engine::Button> button;
  // std::vector<bool> packs its elements and hands out proxies instead of bool references, which
  // makes it a case of its own for code that handles lists generically.
  std::vector<bool> flags;
  std::vector<int> counts;
  std::vector<float> ratios;
  std::vector<std::string> names;
  std::vector<Side> sides;
  std::vector<engine::Vector2> sizes;
  std::vector<engine::Vector3> points;
  std::vector<engine::Quaternion> turns;
  std::vector<engine::Color> tints;
  std::vector<Ref<GameObject>> panels;
  std::vector<engine::Transform*> spawns;
  std::vector<engine::Button*> buttons;

  // Log of the listener operations in the order they ran. It is left out of Reflect, so data
  // cannot set it and tests see just what the operations appended.
  std::vector<std::string> calls;
  void Pick(std::string what) { calls.push_back("pick " + what); }
  // Takes a plain value and an object reference together; a null object is logged as "none". With
  // 3 and the Panel object the entry is "count 3 Panel".
  void Count(int n, GameObject* g) { calls.push_back("count " + std::to_string(n) + " " + (g ? g->name() : "none")); }
  // The scene's listener for this gives no "args", so the bool comes from the toggle's event
  // itself.
  void Toggled(bool on) { calls.push_back(on ? "on" : "off"); }
  // Shared by every Board and kept from one test to the next, so a test must zero it before
  // counting.
  static int statics;
  // Being static, it needs no object, and its listener entry in the scene has no "target".
  static void Bump() { ++statics; }

  // The strings are the keys that scene data uses for fields and, after "Board.", for listener
  // calls. A name absent here is a data error, as "cuont" and "Pik" show below, so renaming one
  // means changing the JSON and the expected messages too.
  static void Reflect(engine::TypeBuilder<Board>& t) {
    t.field("flag", &Board::flag);
    t.field("count", &Board::count);
    t.field("ratio", &Board::ratio);
    t.field("title", &Board::title);
    t.field("side", &Board::side);
    t.field("size2", &Board::size2);
    t.field("point", &Board::point);
    t.field("turn", &Board::turn);
    t.field("tint", &Board::tint);
    t.field("panel", &Board::panel);
    t.field("spawn", &Board::spawn);
    t.field("button", &Board::button);
    t.field("flags", &Board::flags);
    t.field("counts", &Board::counts);
    t.field("ratios", &Board::ratios);
    t.field("names", &Board::names);
    t.field("sides", &Board::sides);
    t.field("sizes", &Board::sizes);
    t.field("points", &Board::points);
    t.field("turns", &Board::turns);
    t.field("tints", &Board::tints);
    t.field("panels", &Board::panels);
    t.field("spawns", &Board::spawns);
    t.field("buttons", &Board::buttons);
    t.method("Pick", &Board::Pick);
    t.method("Count", &Board::Count);
    t.method("Toggled", &Board::Toggled);
    t.method("Bump", &Board::Bump);
  }
};
int Board::statics = 0;

class DataLoadingTest : public hunt::test::WorldTest {
 protected:
  // Clears the errors of an earlier parse first, so a test that parses several times sees only
  // those of the latest call and of the builds after it.
  std::shared_ptr<const Content> parse(std::vector<SourceFile> files) {
    errors.clear();
    return Content::Parse(files, errors);
  }
  // Joins the errors one to a line, so that a failed assertion shows what went wrong in the data.
  std::string errorText() const {
    std::string s;
    for (const auto& e : errors) s += e.ToString() + "\n";
    return s;
  }
  std::vector<DataError> errors;
};

// Hud comes before Board, yet its listeners target Board and Board's fields refer back into Hud,
// so references must resolve in both directions whatever the order of the objects. The embedded //
// line checks that the parser accepts comments, and the null in "buttons" that a list may hold an
// empty reference.
const char* kBoardScene = R"({
  "buildIndex": 4,
  "objects": [
    {"name": "Hud", "layer": "UI", "children": [
      {"name": "Panel", "active": false},
      {"name": "Spawn", "transform": {"position": [1, 2, 3], "rotation": [0, 90, 0], "scale": [2, 2, 2]}},
      {"name": "Ok", "tag": "Button", "components": [
        {"type": "Button", "listeners": {"onClick": [
          {"target": "Board", "call": "Board.Pick", "args": ["ok"]},
          {"target": "Board", "call": "Board.Count", "args": [3, {"ref": "Hud/Panel"}]},
          {"call": "Board.Bump"}
        ]}}
      ]},
      {"name": "Check", "components": [
        {"type": "Toggle", "listeners": {"onValueChanged": [{"target": "Board", "call": "Board.Toggled"}]}}
      ]}
    ]},
    {"name": "Board", "components": [
      {"type": "Board", "fields": {
        // comments are allowed
        "flag": true, "count": 7, "ratio": 0.25, "title": "Hunt", "side": "RUZEZUV",
        "size2": [1, 2], "point": [4, 5, 6], "turn": {"euler": [0, 180, 0]}, "tint": "#ff8000",
        "panel": {"ref": "Hud/Panel"}, "spawn": {"ref": "Hud/Spawn"}, "button": {"ref": "Hud/Ok"},
        "flags": [true, false], "counts": [1, 2, 3], "ratios": [0.5], "names": ["a", "b"],
        "sides": ["FPS", "None"], "sizes": [[3, 4]], "points": [[0, 1, 0], [1, 0, 0]],
        "turns": [[0, 0, 0, 1]], "tints": [[1, 0, 0], [0, 0, 1, 0.5]],
        "panels": [{"ref": "Hud/Panel"}, {"ref": "Hud"}], "spawns": [{"ref": "Hud/Spawn"}],
        "buttons": [{"ref": "Hud/Ok"}, null]
      }}
    ]}
  ]
})";

TEST_F(DataLoadingTest, ASceneWithEveryFieldKindRoundTrips) {
  auto c = parse({{"scenes/Board.json", kBoardScene}});
  ASSERT_TRUE(errors.empty()) << errorText();
  // Registering makes the scene known to the world by name; LoadScene then asks for it, and one
  // frame is run before its objects are looked up.
  c->Register(world());
  world().scenes().LoadScene("Board");
  frames(1);
  Board* b = world().FindObjectOfType<Board>();
  ASSERT_NE(b, nullptr);
  GameObject* hud = GameObject::Find("Hud");
  // Panel is inactive in the scene, and is reached here through its parent's transform.
  GameObject* panel = &hud->transform().Find("Panel")->gameObject();
  GameObject* spawn = &hud->transform().Find("Spawn")->gameObject();
  auto* ok = hud->transform().Find("Ok")->gameObject().GetComponent<engine::Button>();
  const engine::TypeInfo& type = b->typeInfo();
  // Reads through the reflected getter instead of the C++ member, so each case checks both the
  // loading and the getter. The result of findField is used unchecked: a name in the table must be
  // registered in Reflect.
  auto read = [&](const char* f) { return type.findField(f)->get(*b); };
  struct Case {
    const char* field;
    Variant expected;
  };
  const engine::EnumType& sides = engine::EnumNames<Side>::type();
  // Some values are written in another form than they are read. "RUZEZUV" becomes 2; "#ff8000"
  // becomes red 255/255 = 1, green 0x80 = 128/255, blue 0, with alpha 1 as none is given; the
  // three-number tint gets alpha 1 as well, while the four-number one keeps 0.5. The turn [0, 0,
  // 0, 1] equals a default Quaternion, and the null button reads as an empty Variant.
  const std::vector<Case> cases = {
      {"flag", true},
      {"count", 7},
      {"ratio", 0.25f},
      {"title", "Hunt"},
      {"side", engine::EnumValue{&sides, 2}},
      {"size2", engine::Vector2{1, 2}},
      {"point", engine::Vector3{4, 5, 6}},
      {"turn", engine::Quaternion::Euler(0, 180, 0)},
      {"tint", engine::Color{1, 128 / 255.0f, 0, 1}},
      {"panel", panel},
      {"spawn", spawn},
      {"button", ok},
      {"flags", Variant::List{true, false}},
      {"counts", Variant::List{1, 2, 3}},
      {"ratios", Variant::List{0.5f}},
      {"names", Variant::List{"a", "b"}},
      {"sides", Variant::List{engine::EnumValue{&sides, 1}, engine::EnumValue{&sides, 0}}},
      {"sizes", Variant::List{engine::Vector2{3, 4}}},
      {"points", Variant::List{engine::Vector3{0, 1, 0}, engine::Vector3{1, 0, 0}}},
      {"turns", Variant::List{engine::Quaternion{}}},
      {"tints", Variant::List{engine::Color{1, 0, 0, 1}, engine::Color{0, 0, 1, 0.5f}}},
      {"panels", Variant::List{panel, hud}},
      {"spawns", Variant::List{spawn}},
      {"buttons", Variant::List{ok, Variant()}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.field), c.expected) << c.field << " reads " << read(c.field).ToString();
  // Objects: names, tags, layers, active flags and transforms.
  EXPECT_EQ(world().scenes().activeScene().buildIndex, 4);
  // The scene gives the layer by name, "UI", and the object stores its number.
  EXPECT_EQ(hud->layer(), 5);
  EXPECT_FALSE(panel->activeSelf());
  EXPECT_TRUE(ok->gameObject().CompareTag("Button"));
  EXPECT_EQ(spawn->transform().localPosition(), (engine::Vector3{1, 2, 3}));
  // Compares by angle because the conversion from Euler angles rounds, so the components need not
  // match exactly.
  EXPECT_LT(engine::Quaternion::Angle(spawn->transform().localRotation(), engine::Quaternion::Euler(0, 90, 0)), 0.01f);
  EXPECT_EQ(spawn->transform().localScale(), (engine::Vector3{2, 2, 2}));
  // Listeners: fixed arguments, references, static operations, the event's own arguments.
  Board::statics = 0;
  // One press runs the three onClick listeners. The two that target Board log in the order of the
  // file, and the static one shows only in the counter.
  ASSERT_TRUE(ok->Press());
  EXPECT_EQ(b->calls, (std::vector<std::string>{"pick ok", "count 3 Panel"}));
  EXPECT_EQ(Board::statics, 1);
  // The listener passes on the toggle's new value, true, which Toggled logs as "on" after the two
  // entries from the button.
  hud->transform().Find("Check")->gameObject().GetComponent<engine::Toggle>()->setIsOn(true);
  EXPECT_EQ(b->calls.back(), "on");
}

// A scene's files merge in name order; later files extend objects of earlier ones by path.
TEST_F(DataLoadingTest, LaterFilesExtendEarlierObjectsByPath) {
  // The files are given as 20, 10, 30 on purpose: 20 extends Map/House, which 10 creates, and 30
  // tags the Door that 20 adds. Merging in the order given would fail at the first path.
  auto c = parse({
      {"scenes/Field/20-zones.json", R"({"extend": [
          {"path": "Map/House", "components": [{"type": "BoxCollider", "fields": {"isTrigger": true, "size": [10, 4, 8]}}],
           "children": [{"name": "Door", "transform": {"position": [0, 0, 4]}}]},
          {"path": "Map", "active": true}
        ]})"},
      {"scenes/Field/10-map.json", R"({"buildIndex": 1, "objects": [
          {"name": "Map", "children": [{"name": "House", "components": [{"type": "BoxCollider", "fields": {"size": [1, 1, 1]}}]}]}
        ]})"},
      {"scenes/Field/30-more.json", R"({"extend": [
          {"path": "Map/House", "components": [{"type": "BoxCollider", "add": true, "fields": {"center": [0, 2, 0]}}]},
          {"path": "Map/House/Door", "tag": "Respawn"}
        ]})"},
  });
  ASSERT_TRUE(errors.empty()) << errorText();
  // Builds straight into the current world, with no registration, LoadScene or frame in between.
  ASSERT_TRUE(c->BuildScene("Field", &errors));
  ASSERT_TRUE(errors.empty()) << errorText();
  GameObject* house = GameObject::Find("Map/House");
  ASSERT_NE(house, nullptr);
  auto boxes = house->GetComponents<engine::BoxCollider>();
  // The entry in 20 has no "add", so it changes the collider from 10: its size goes from (1, 1, 1)
  // to (10, 4, 8). The entry in 30 says "add": true and makes a second collider, hence two.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[0]->isTrigger);
  EXPECT_EQ(boxes[0]->size(), (engine::Vector3{10, 4, 8}));  // the later file's value wins
  EXPECT_EQ(boxes[1]->center(), (engine::Vector3{0, 2, 0}));
  GameObject* door = GameObject::Find("Map/House/Door");
  ASSERT_NE(door, nullptr);
  EXPECT_TRUE(door->CompareTag("Respawn"));
}

// Templates: instantiated by name through the world's templates, used inside scenes with their
// own overrides, and references inside them stay inside each instance.
TEST_F(DataLoadingTest, TemplatesAreInstantiatedByNameAndUsedInScenes) {
  // Inside the template, "Jaw" is a path from its root and "." is the root itself. In the scene,
  // Trap1 overrides the radius, and "extend" reaches into Trap2 to switch off its Jaw.
  auto c = parse({
      {"templates/Trap.json", R"({"root": {"tag": "Trap", "components": [
           {"type": "SphereCollider", "fields": {"radius": 0.5, "isTrigger": true}},
           {"type": "Board", "fields": {"panel": {"ref": "Jaw"}, "spawn": {"ref": "."}}}],
         "children": [{"name": "Jaw"}]}})"},
      {"scenes/Camp.json", R"({"buildIndex": 0, "objects": [
           {"name": "Traps", "children": [
             {"template": "Trap", "name": "Trap1", "transform": {"position": [5, 0, 0]},
              "components": [{"type": "SphereCollider", "fields": {"radius": 2}}]},
             {"template": "Trap", "name": "Trap2"}]}],
         "extend": [{"path": "Traps/Trap2/Jaw", "active": false}]})"},
  });
  ASSERT_TRUE(errors.empty()) << errorText();
  c->Register(world());
  // The root has no "name" in the data, so the instance is called after the template, which takes
  // its own name from the file Trap.json.
  GameObject* t = world().templates().Instantiate("Trap", {1, 2, 3});
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->name(), "Trap");
  EXPECT_TRUE(t->CompareTag("Trap"));
  EXPECT_EQ(t->transform().position(), (engine::Vector3{1, 2, 3}));
  Board* b = t->GetComponent<Board>();
  ASSERT_NE(b, nullptr);
  // Compares addresses, so a reference to the Jaw of another instance would fail even though the
  // names are equal.
  EXPECT_EQ(b->panel.get(), &t->transform().Find("Jaw")->gameObject());
  EXPECT_EQ(b->spawn, &t->transform());

  world().scenes().LoadScene("Camp");
  frames(1);
  GameObject* trap1 = GameObject::Find("Traps/Trap1");
  ASSERT_NE(trap1, nullptr);
  // The scene's entry changes the template's collider instead of adding one: the radius goes from
  // 0.5 to 2, isTrigger stays true from the template, and there is still one SphereCollider.
  EXPECT_FLOAT_EQ(trap1->GetComponent<engine::SphereCollider>()->radius(), 2.0f);
  EXPECT_TRUE(trap1->GetComponent<engine::SphereCollider>()->isTrigger);
  EXPECT_EQ(trap1->GetComponents<engine::SphereCollider>().size(), 1u);
  EXPECT_EQ(trap1->GetComponent<Board>()->panel.get(), &trap1->transform().Find("Jaw")->gameObject());
  GameObject* trap2 = &GameObject::Find("Traps")->transform().Find("Trap2")->gameObject();
  // Only Trap2's Jaw was switched off; Trap1's stays active, so an extension of one instance must
  // not leak into the template or its other instances.
  EXPECT_FALSE(trap2->transform().Find("Jaw")->gameObject().activeSelf());
  EXPECT_TRUE(trap1->transform().Find("Jaw")->gameObject().activeSelf());
}

// Each kind of data error fails its entry with a message naming the file, the object and the field.
TEST_F(DataLoadingTest, EachDataErrorNamesFileObjectAndField) {
  // One faulty input: what names it in a failure, files is the whole content to parse, and error
  // is the start of the expected message, so text after it is not compared.
  struct Case {
    const char* what;
    std::vector<SourceFile> files;
    const char* error;
  };
  // Wraps object entries in a minimal valid scene, so that the fault under test is the only one.
  // The extra text lands after the closing bracket of "objects" and must therefore begin with its
  // own comma, as in the "extend" case.
  auto scene = [](std::string objects, std::string extra = "") {
    return SourceFile{"scenes/S.json", R"({"buildIndex": 0, "objects": [)" + objects + "]" + extra + "}"};
  };
  const std::vector<Case> cases = {
      {"not JSON",
       {{"scenes/S.json", "{\"buildIndex\": 0,\n  \"objects\": [}"}},
       "scenes/S.json: not valid JSON at line 2, column 15: "},
      {"unknown type",
       {scene(R"({"name": "A", "components": [{"type": "Bord"}]})")},
       "scenes/S.json: A: components[0]: no component type \"Bord\""},
      {"abstract type",
       {scene(R"({"name": "A", "components": [{"type": "Collider"}]})")},
       "scenes/S.json: A: Collider: this type cannot be added to an object (it is abstract)"},
      {"unknown field",
       {scene(R"({"name": "A", "components": [{"type": "Board", "fields": {"cuont": 1}}]})")},
       "scenes/S.json: A: Board.cuont: Board has no field \"cuont\""},
      {"read-only field",
       {scene(R"({"name": "A", "components": [{"type": "Button", "fields": {"isInteractable": true}}]})")},
       "scenes/S.json: A: Button.isInteractable: read-only"},
      {"wrong kind",
       {scene(
           R"({"name": "A", "children": [{"name": "B", "components": [{"type": "Board", "fields": {"point": "up"}}]}]})")},
       "scenes/S.json: A/B: Board.point: expects Vector3, got string \"up\""},
      {"enum name",
       {scene(R"({"name": "A", "components": [{"type": "Board", "fields": {"side": "Hunter"}}]})")},
       "scenes/S.json: A: Board.side: no value \"Hunter\" in Side (None, FPS, RUZEZUV)"},
      {"reference to a plain field",
       {scene(R"({"name": "A", "components": [{"type": "Board", "fields": {"count": {"ref": "A"}}}]})")},
       "scenes/S.json: A: Board.count: expects int, got a reference"},
      {"unknown object path",
       {scene(R"({"name": "A", "components": [{"type": "Board", "fields": {"panel": {"ref": "A/Missing"}}}]})")},
       "scenes/S.json: A: Board.panel: no object \"A/Missing\""},
      {"object without the component",
       {scene(R"({"name": "A", "components": [{"type": "Board", "fields": {"button": {"ref": "A"}}}]})")},
       "scenes/S.json: A: Board.button: object 'A' has no Button"},
      {"unknown event",
       {scene(R"({"name": "A", "components": [{"type": "Button", "listeners": {"onTap": []}}]})")},
       "scenes/S.json: A: Button.listeners.onTap: Button has no event \"onTap\" (onClick)"},
      {"unknown operation",
       {scene(
           R"({"name": "A", "components": [{"type": "Button", "listeners": {"onClick": [{"target": "A", "call": "Board.Pik", "args": []}]}}]})")},
       "scenes/S.json: A: Button.listeners.onClick[0].call: Board has no operation \"Pik\""},
      {"arguments that fit no overload",
       {scene(
           R"({"name": "A", "components": [{"type": "Button", "listeners": {"onClick": [{"target": "A", "call": "Board.Pick", "args": [1]}]}}]})")},
       "scenes/S.json: A: Button.listeners.onClick[0].call: Board.Pick: no overload takes (int); it takes Pick(string) "
       "(argument 1: expects string, got int 1)"},
      {"listener target without the component",
       {scene(
           R"({"name": "A", "components": [{"type": "Button", "listeners": {"onClick": [{"target": "A", "call": "Board.Pick", "args": ["x"]}]}}]})")},
       "scenes/S.json: A: Button.listeners.onClick: object 'A' has no Board"},
      {"unknown template",
       {scene(R"({"template": "Nope", "name": "A"})")},
       "scenes/S.json: A: template: no template \"Nope\""},
      {"unknown key", {scene(R"({"name": "A", "compnents": []})")}, "scenes/S.json: A: compnents: unknown key"},
      {"unknown layer",
       {scene(R"({"name": "A", "layer": "Trees"})")},
       "scenes/S.json: A: layer: no layer named \"Trees\" (Default, Ignore Raycast, TransparentFX, UI, Water)"},
      {"bad transform",
       {scene(R"({"name": "A", "transform": {"position": [1, 2]}})")},
       "scenes/S.json: A: transform.position: expects [x, y, z], got [1,2]"},
      {"extension of a missing object",
       {scene(R"({"name": "A"})", R"(, "extend": [{"path": "A/B", "active": false}])")},
       "scenes/S.json: A/B: extend[0].path: no such object in the scene (so far: files merge in name order)"},
      {"no build index",
       {{"scenes/S.json", R"({"objects": []})"}},
       "scenes/S.json: buildIndex: no file of scene \"S\" gives its build index"},
      {"scene named otherwise",
       {{"scenes/S.json", R"({"scene": "T", "buildIndex": 0})"}},
       "scenes/S.json: scene: names the scene \"T\", but the file belongs to \"S\""},
      {"build index taken",
       {{"scenes/S.json", R"({"buildIndex": 0})"}, {"scenes/T.json", R"({"buildIndex": 0})"}},
       "scenes/T.json: buildIndex: build index 0 is already scene \"S\"'s"},
      {"value refused by a component",
       {scene(R"({"name": "A", "components": [{"type": "AudioSource", "fields": {"clip": "Nope"}}]})")},
       "scenes/S.json: A: AudioSource.clip: no audio clip \"Nope\""},
      {"template error names the template",
       {{"templates/T.json",
         R"({"root": {"children": [{"name": "C", "components": [{"type": "Board", "fields": {"ratio": "x"}}]}]}})"}},
       "templates/T.json: T/C: Board.ratio: expects float, got string \"x\""},
  };
  for (const Case& c : cases) {
    // Parsing empties the error list, so the first error looked at below belongs to this case and
    // not to the one before.
    auto content = parse(c.files);
    // Errors of references and refused values show when the scene is built.
    for (const auto& s : content->SceneNames()) content->BuildScene(s, &errors);
    // Must be an ASSERT: front() on an empty vector is undefined. It also ends the test, so the
    // cases after a failing one are not run.
    ASSERT_FALSE(errors.empty()) << c.what;
    // Cuts the message to the length of the expected text, which makes this a prefix match. Only
    // the first error counts; a fault may cause others after it.
    EXPECT_EQ(errors.front().ToString().substr(0, std::string(c.error).size()), c.error) << c.what;
  }
}

// An entry in error is left out; the rest of the scene is still there.
TEST_F(DataLoadingTest, AnEntryInErrorIsLeftOutAndTheRestKept) {
  auto c = parse({{"scenes/S.json", R"({"buildIndex": 0, "objects": [
      {"name": "A", "components": [{"type": "Board", "fields": {"count": "many", "title": "kept"}}, {"type": "Nope"}]},
      {"name": "B"}]})"}});
  // The two errors are the text given for the int field "count" and the unknown type "Nope". Both
  // are found while parsing, before anything is built.
  ASSERT_EQ(errors.size(), 2u) << errorText();
  ASSERT_TRUE(c->BuildScene("S", &errors));
  // The build succeeds despite the earlier errors and the count stays at 2, so entries already
  // reported are not reported a second time.
  EXPECT_EQ(errors.size(), 2u) << errorText();
  Board* b = world().FindObjectOfType<Board>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->title, "kept");
  // The refused value leaves the member at its C++ default, while the title in the same "fields"
  // block is still applied.
  EXPECT_EQ(b->count, 0);
  EXPECT_NE(GameObject::Find("B"), nullptr);
}

// The game's own content: every scene registered with its build index, the splash first.
TEST_F(DataLoadingTest, TheGamesContentRegistersItsScenesInBuildOrder) {
  // This local list hides the fixture's member of the same name; parse() is not used here, since
  // the content comes from the game itself.
  const auto errors = content::RegisterContent(world());
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().ToString());
  const auto c = content::GameContent();
  const std::vector<std::string> names = c->SceneNames();
  // A lower bound, so more scenes can be added without touching the test. The four checked by name
  // must keep build indices 0 to 3.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(c->BuildIndex("Splash"), 0);
  EXPECT_EQ(c->BuildIndex("LoadNextScene"), 1);
  EXPECT_EQ(c->BuildIndex("Menu"), 2);
  EXPECT_EQ(c->BuildIndex("GamePlay"), 3);
  for (const auto& n : names) EXPECT_TRUE(world().scenes().Has(n)) << n;
  // Obstacles is not among the layers listed by the unknown-layer message above. Here it must
  // exist with an index of 8 or more; 7 or a negative result fails.
  EXPECT_EQ(engine::LayerMask::NameToLayer("Obstacles") >= 8, true);
}

}  // namespace

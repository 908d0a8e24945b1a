// Painting the widget model and the overlay, against a painter that records what it is asked
// to draw (text is 0.6 x size wide per character, lines 1.2 x size high).

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/render/Gui.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "frontend/window/UiPainter.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Color;
using engine::GameObject;
using engine::Rect;
using engine::Vector2;
using namespace frontend;

// One recorded draw call. Circles, rings and triangles are kept as their bounding box, so one rect
// field serves each shape; fields that a kind has no use for keep their defaults.
struct Op {
  enum Kind { Fill, Stroke, Triangle, Circle, Ring, Picture, Text, Clip, Unclip } kind;
  Rect rect;
  Color color;
  std::string text;
  float size = 0;
};

// The defaults let a call without geometry, such as PopClip, be recorded by its kind alone.
Op op(Op::Kind k, Rect r = {}, Color c = {}, std::string text = {}, float size = 0) {
  return Op{k, r, c, std::move(text), size};
}

// Stands in for a real painter: calls are appended in the order they arrive, and text is measured
// by a plain formula, so expected positions can be worked out by hand instead of depending on a
// font.
class Recorder : public Painter2D {
 public:
  std::vector<Op> ops;
  // Empty unless a test fills it, so by default a named picture counts as missing and the painter
  // has to fall back.
  std::set<std::string> pictures;  // names that exist

  // The unnamed float is dropped: tests can check where a fill lands and in what colour, but
  // nothing else about it.
  void FillRect(const Rect& r, Color c, float) override { ops.push_back(op(Op::Fill, r, c)); }
  void StrokeRect(const Rect& r, Color c, float, float) override { ops.push_back(op(Op::Stroke, r, c)); }
  void FillTriangle(Vector2 a, Vector2 b, Vector2 c, Color color) override {
    // The smallest box around the three corners: (0,0), (10,0), (5,8) is stored as {0, 0, 10, 8}.
    const float x0 = std::min({a.x, b.x, c.x}), y0 = std::min({a.y, b.y, c.y});
    ops.push_back(op(Op::Triangle, {x0, y0, std::max({a.x, b.x, c.x}) - x0, std::max({a.y, b.y, c.y}) - y0}, color));
  }
  void FillCircle(Vector2 c, float r, Color color) override {
    // Stored as a box, so a test gets the centre back as x + width / 2: centre x 150 with radius 5
    // gives x 145, width 10, and 145 + 5 is 150 again.
    ops.push_back(op(Op::Circle, {c.x - r, c.y - r, 2 * r, 2 * r}, color));
  }
  void StrokeCircle(Vector2 c, float r, Color color, float) override {
    ops.push_back(op(Op::Ring, {c.x - r, c.y - r, 2 * r, 2 * r}, color));
  }
  bool DrawPicture(std::string_view name, const Rect& r, Vector2, Vector2, Color tint) override {
    // Returning false before anything is recorded is how the painter learns that the picture does
    // not exist; its fallback then shows up as ops of other kinds.
    if (!pictures.count(std::string(name))) return false;
    ops.push_back(op(Op::Picture, r, tint, std::string(name)));
    return true;
  }
  // Answers whether the picture exists but records nothing, so a picture drawn in triangles leaves
  // no trace in ops.
  bool DrawPictureTriangle(std::string_view name, const Vector2[3], const Vector2[3], Color) override {
    return pictures.count(std::string(name)) != 0;
  }
  void DrawText(Vector2 pos, float size, Color c, std::string_view text) override {
    // The position is taken as the top-left corner and the box is measured with the same two
    // functions the layout uses: "Coins" at size 10 is 30 wide and 12 high.
    ops.push_back(op(Op::Text, {pos.x, pos.y, TextWidth(size, text), LineHeight(size)}, c, std::string(text), size));
  }
  // Counts bytes, not characters, so a UTF-8 letter of two bytes would measure twice as wide; the
  // texts used here are plain ASCII.
  float TextWidth(float size, std::string_view text) override { return 0.6f * size * static_cast<float>(text.size()); }
  float LineHeight(float size) override { return 1.2f * size; }
  // Clipping is recorded but not applied: ops drawn between Clip and Unclip keep their full
  // rectangles.
  void PushClip(const Rect& r) override { ops.push_back(op(Op::Clip, r)); }
  void PopClip() override { ops.push_back(op(Op::Unclip)); }

  // Copies the ops of one kind in drawing order, so index 0 is what was drawn first and lies
  // underneath.
  std::vector<Op> of(Op::Kind k) const {
    std::vector<Op> out;
    for (const auto& o : ops)
      if (o.kind == k) out.push_back(o);
    return out;
  }
  // Finds the first text that matches exactly, or null. The pointer goes into ops, so it holds
  // while this recorder lives and nothing more is drawn to it; keep the recorder in a named
  // variable rather than calling this on a temporary.
  const Op* text(const std::string& t) const {
    for (const auto& o : ops)
      if (o.kind == Op::Text && o.text == t) return &o;
    return nullptr;
  }
};

void expectRect(const Rect& a, const Rect& b, float tol = 0.01f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.width, b.width, tol);
  EXPECT_NEAR(a.height, b.height, tol);
}

// The expected corners follow from a 12 x 12 text in a 200 x 100 rectangle: centred x is 100 +
// (200 - 12) / 2 = 194, right-aligned x is 300 - 12 = 288, middle y is 50 + (100 - 12) / 2 = 94
// and lower y is 150 - 12 = 138.
TEST(TextLayout, AlignsLinesInTheRectangle) {
  Recorder p;
  const Rect r{100, 50, 200, 100};
  struct Case {
    engine::TextAnchor anchor;
    Vector2 first;  // top-left of "ab" (width 12, line 12 at size 10)
  };
  const Case cases[] = {
      {engine::TextAnchor::UpperLeft, {100, 50}},    {engine::TextAnchor::UpperCenter, {194, 50}},
      {engine::TextAnchor::UpperRight, {288, 50}},   {engine::TextAnchor::MiddleLeft, {100, 94}},
      {engine::TextAnchor::MiddleCenter, {194, 94}}, {engine::TextAnchor::LowerRight, {288, 138}},
  };
  for (const Case& c : cases) {
    const auto lines = LayoutText(p, "ab", 10, r, static_cast<int>(c.anchor), false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0].pos.x, c.first.x, 1e-4f) << static_cast<int>(c.anchor);
    EXPECT_NEAR(lines[0].pos.y, c.first.y, 1e-4f) << static_cast<int>(c.anchor);
  }
}

TEST(TextLayout, BreaksAtNewlinesAndWrapsBetweenWords) {
  Recorder p;
  // 6 px a character at size 10: "one two three" is 78 px; 50 px fit "one two" (42) but not more.
  auto lines = LayoutText(p, "one two three\nfour", 10, {0, 0, 50, 100}, 0, true);
  std::vector<std::string> texts;
  for (auto& l : lines) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"one two", "three", "four"}));
  // Third line at 12 px a line: two lines lie above it, so it starts at 24.
  EXPECT_FLOAT_EQ(lines[2].pos.y, 24);
  lines = LayoutText(p, "one two three", 10, {0, 0, 50, 100}, 0, false);
  EXPECT_EQ(lines.size(), 1u);  // no wrapping asked for
  // 15 letters make 90 px, far more than the 20 px on offer, and there is no space to break at.
  lines = LayoutText(p, "unbreakableword", 10, {0, 0, 20, 100}, 0, true);
  EXPECT_EQ(lines.size(), 1u);  // a single word stays whole
}

// Adds up the triangles that share the fan's first point, each half the cross product of two
// edges. The absolute value makes the result independent of the winding, so both fill directions
// can be compared. Fewer than three points give 0, and writing i + 1 < size keeps the unsigned
// arithmetic from wrapping on an empty fan.
double fanArea(const FillShape& f) {
  double a = 0;
  for (std::size_t i = 1; i + 1 < f.fan.size(); ++i) {
    const Vector2 p = f.fan[i] - f.fan[0], q = f.fan[i + 1] - f.fan[0];
    a += std::fabs(p.x * q.y - p.y * q.x) / 2;
  }
  return a;
}

TEST(ImageFill, ShowsTheFilledPartFromItsOrigin) {
  Rect r{10, 20, 100, 40};  // y down
  using engine::FillMethod;
  struct Rectangular {
    FillMethod method;
    int origin;
    Rect part;
  };
  // A quarter of the 100 x 40 rectangle is 25 px across or 10 px down. From the right it starts at
  // 10 + 75 = 85, and from the bottom at 20 + 30 = 50.
  const Rectangular rects[] = {
      {FillMethod::Horizontal, 0, {10, 20, 25, 40}},  // from the left
      {FillMethod::Horizontal, 1, {85, 20, 25, 40}},  // from the right
      {FillMethod::Vertical, 0, {10, 50, 100, 10}},   // from the bottom (the larger y)
      {FillMethod::Vertical, 1, {10, 20, 100, 10}},   // from the top
  };
  for (const auto& c : rects) {
    const FillShape f = ImageFill(r, static_cast<int>(c.method), c.origin, true, 0.25f);
    // Straight fills have to come back as a plain rectangle in part; the fan is for the radial
    // ones.
    ASSERT_TRUE(f.rect);
    expectRect(f.part, c.part);
  }
  // Radial fills of a square: the shown area follows the swept angle.
  r = {10, 20, 100, 100};
  struct Radial {
    FillMethod method;
    int origin;
    float amount;
    double area;
  };
  // The square has an area of 10000. The amounts are chosen so that the sweep ends at a corner or
  // at the middle of an edge, where area and angle are in proportion: 0.125 of a full turn is 45
  // degrees, a triangle with legs of 50 and so an area of 1250. An amount in between would need
  // its own calculation.
  const Radial radial[] = {
      {FillMethod::Radial360, 0, 0.5f, 5000}, {FillMethod::Radial360, 2, 0.125f, 1250},
      {FillMethod::Radial180, 0, 0.5f, 5000}, {FillMethod::Radial90, 1, 1.0f, 10000},
      {FillMethod::Radial90, 0, 0.5f, 5000},
  };
  for (const auto& c : radial) {
    // Turning the other way mirrors the shape, so the area has to stay the same.
    for (bool clockwise : {true, false}) {
      const FillShape f = ImageFill(r, static_cast<int>(c.method), c.origin, clockwise, c.amount);
      // Either form of result is accepted, since a fill that covers the whole square can be given
      // as a rectangle as well as a fan.
      const double area = f.rect ? f.part.width * f.part.height : fanArea(f);
      EXPECT_NEAR(area, c.area, 1.0) << static_cast<int>(c.method) << " origin " << c.origin << " amount " << c.amount;
      // The fan has to be cut off at the edges of the rectangle; the small slack allows for float
      // rounding. With an empty fan this loop checks nothing.
      for (const Vector2& v : f.fan) {
        EXPECT_GE(v.x, r.x - 1e-3f);
        EXPECT_LE(v.x, r.x + r.width + 1e-3f);
        EXPECT_GE(v.y, r.y - 1e-3f);
        EXPECT_LE(v.y, r.y + r.height + 1e-3f);
      }
    }
  }
  // A radial fill from the bottom turning clockwise on the screen covers the left side first.
  const FillShape quarter = ImageFill({0, 0, 100, 100}, static_cast<int>(FillMethod::Radial360), 0, true, 0.25f);
  // The centre of the fan itself lies at x 50, so the limit is the middle line plus a little
  // rounding.
  for (const Vector2& v : quarter.fan) EXPECT_LE(v.x, 50.001f);
  // Nothing filled means no points at all, not a fan without area.
  EXPECT_TRUE(ImageFill(r, static_cast<int>(FillMethod::Radial360), 0, true, 0).fan.empty());
}

// A world with an 800 x 600 screen and one canvas, painted without a window. The height of 600
// matters to the expected numbers: a widget's window y is 600 minus its y minus its height.
class PaintTest : public hunt::test::WorldTest {
 protected:
  PaintTest() {
    world().application().screenWidth = 800;
    world().application().screenHeight = 600;
    canvas = GameObject::Create("Canvas");
    canvas->AddComponent<engine::RectTransform>();
    canvasComponent = canvas->AddComponent<engine::Canvas>();
  }
  // With both anchors on one point and the pivot in the lower-left corner, pos is the offset of
  // that corner from the anchor (y up) and size is the widget's size itself, so tests can work out
  // rectangles without further layout rules.
  GameObject* widget(const std::string& name, GameObject* parent, Vector2 anchor, Vector2 pos, Vector2 size) {
    auto* g = GameObject::Create(name, parent);
    auto* rt = g->AddComponent<engine::RectTransform>();
    rt->anchorMin = rt->anchorMax = anchor;
    rt->pivot = {0, 0};
    rt->anchoredPosition = pos;
    rt->sizeDelta = size;
    return g;
  }
  // Each call paints into a new recorder, so ops from an earlier painting never mix in, and no
  // picture exists in it.
  Recorder paint(UiState state = {}) {
    Recorder p;
    UiPainter().PaintCanvases(world(), p, state);
    return p;
  }
  GameObject* canvas;
  engine::Canvas* canvasComponent;
};

TEST_F(PaintTest, ImagesLandInWindowPixelsWithYDown) {
  // 100 x 20 at 30 px from the left and 50 px from the bottom of a 600 px high screen.
  auto* bar = widget("Bar", canvas, {0, 0}, {30, 50}, {100, 20});
  auto* img = bar->AddComponent<engine::Image>();
  img->color = {1, 0, 0, 1};
  img->type = engine::ImageType::Filled;
  img->fillMethod = engine::FillMethod::Horizontal;
  img->setFillAmount(0.5f);
  Recorder p = paint();
  auto fills = p.of(Op::Fill);
  ASSERT_EQ(fills.size(), 1u);
  // y is 600 - 50 - 20 = 530, and half of the 100 px width is filled.
  expectRect(fills[0].rect, {30, 530, 50, 20});
  EXPECT_EQ(fills[0].color, (Color{1, 0, 0, 1}));

  // A picture that exists is drawn as such; a missing one is a rectangle of the colour.
  img->type = engine::ImageType::Simple;
  img->sprite = "health";
  p = paint();
  EXPECT_EQ(p.of(Op::Fill).size(), 1u);
  EXPECT_NE(p.text("health"), nullptr) << "a missing picture is named";
  auto* caption = GameObject::Create("Caption", bar);
  caption->AddComponent<engine::RectTransform>();
  caption->AddComponent<engine::Text>()->text = "HP";
  p = paint();
  EXPECT_EQ(p.text("health"), nullptr) << "unless the widget has a label of its own";
  EXPECT_NE(p.text("HP"), nullptr);
  engine::Object::Destroy(caption);
  frames(1);
  Recorder withPicture;
  // Now DrawPicture returns true, so the coloured rectangle used as the fallback must not be drawn
  // as well.
  withPicture.pictures.insert("health");
  UiPainter().PaintCanvases(world(), withPicture, {});
  ASSERT_EQ(withPicture.of(Op::Picture).size(), 1u);
  EXPECT_EQ(withPicture.of(Op::Fill).size(), 0u);

  // Nothing under a disabled canvas, nothing for a fully transparent image.
  canvasComponent->setEnabled(false);
  EXPECT_TRUE(paint().ops.empty());
  // The canvas has to be on again here, or the last check would pass without the image's alpha
  // mattering.
  canvasComponent->setEnabled(true);
  img->color.a = 0;
  EXPECT_TRUE(paint().of(Op::Fill).empty());
}

TEST_F(PaintTest, TextScalesWithTheCanvasAndTheWidget) {
  auto* scaler = canvas->AddComponent<engine::CanvasScaler>();
  scaler->uiScaleMode = engine::ScaleMode::ConstantPixelSize;
  scaler->scaleFactor = 2;
  auto* box = widget("Box", canvas, {0, 0}, {10, 10}, {200, 40});
  box->transform().setLocalScale({1.5f, 1.5f, 1});
  auto* t = box->AddComponent<engine::Text>();
  t->text = "Coins";
  t->fontSize = 10;
  // The op pointer below points into p, so the recorder has to outlive the checks.
  const Recorder p = paint();
  const Op* op = p.text("Coins");
  ASSERT_NE(op, nullptr);
  EXPECT_NEAR(op->size, 30, 1e-3f);  // 10 x the canvas' 2 x the widget's 1.5
}

// The image is white, so the recorded fill is the state's tint itself. The cases also fix the
// precedence: pressed wins over hovered, and disabled wins over both.
TEST_F(PaintTest, ActingWidgetsShowTheirState) {
  auto* b = widget("Button", canvas, {0, 0}, {0, 0}, {100, 40});
  b->AddComponent<engine::Image>()->color = {1, 1, 1, 1};
  auto* button = b->AddComponent<engine::Button>();
  struct Case {
    const char* what;
    bool interactable;
    bool pressed;
    bool hovered;
    Color color;
  };
  const Case cases[] = {
      {"normal", true, false, false, {1, 1, 1, 1}},
      {"hovered", true, false, true, {0.96f, 0.96f, 0.96f, 1}},
      {"pressed", true, true, true, {0.78f, 0.78f, 0.78f, 1}},
      {"disabled", false, true, true, {0.78f, 0.78f, 0.78f, 0.5f}},
  };
  for (const Case& c : cases) {
    button->interactable = c.interactable;
    UiState s;
    // Captures the loop's case by reference, which is fine because s is used up within the same
    // round.
    s.isPressed = [&](const GameObject& g) { return c.pressed && &g == b; };
    s.hovered = c.hovered ? b : nullptr;
    auto fills = paint(s).of(Op::Fill);
    ASSERT_EQ(fills.size(), 1u) << c.what;
    EXPECT_EQ(fills[0].color, c.color) << c.what;
  }
  // A touch button is darkened while held.
  auto* tb = widget("Jump", canvas, {0, 0}, {200, 0}, {50, 50});
  tb->AddComponent<engine::Image>();
  auto* touch = tb->AddComponent<engine::TouchButton>();
  // Pressed on the component itself, without going through UiState, so the default state passed by
  // paint() must still show it as held.
  touch->Press();
  button->interactable = true;
  const auto fills = paint().of(Op::Fill);
  ASSERT_EQ(fills.size(), 2u);
  // The touch button was created after the button, so its fill is the second one.
  EXPECT_LT(fills[1].color.r, 0.8f);
}

// The slider was created first, so circle 0 is its handle and circle 1 is the joystick's knob.
TEST_F(PaintTest, ControlsDrawTheirValues) {
  auto* s = widget("Slider", canvas, {0, 0}, {100, 100}, {200, 20});
  auto* slider = s->AddComponent<engine::Slider>();
  slider->setValue(0.25f);
  auto* j = widget("Stick", canvas, {0, 0}, {400, 100}, {100, 100});
  auto* stick = j->AddComponent<engine::Joystick>();
  stick->SetAxis(1, 0);
  Recorder p = paint();
  // The slider's handle sits a quarter along it (x 150); the joystick's knob is pushed right of
  // its centre (x 450), and a stick pushed up moves the knob up the screen (smaller y).
  std::vector<Op> circles = p.of(Op::Circle);
  ASSERT_EQ(circles.size(), 2u);
  EXPECT_NEAR(circles[0].rect.x + circles[0].rect.width / 2, 150, 1e-3f);
  // The stick spans x 400 to 500, so its centre is 450 and full deflection has to move the knob by
  // more than 20 px.
  EXPECT_GT(circles[1].rect.x + circles[1].rect.width / 2, 470);
  stick->SetAxis(0, 1);
  circles = paint().of(Op::Circle);
  // The stick's box is 600 - 100 - 100 = 400 to 500 in window y, which puts the centre at 450 here
  // too.
  EXPECT_LT(circles[1].rect.y + circles[1].rect.height / 2, 450);
}

TEST_F(PaintTest, ExpandedDropdownListsItsOptionsAndScrollContentIsClipped) {
  auto* d = widget("Quality", canvas, {0, 0}, {100, 300}, {200, 30});
  d->AddComponent<engine::Image>();
  auto* dropdown = d->AddComponent<engine::Dropdown>();
  dropdown->AddOptions({"Low", "Medium", "High"});
  dropdown->Show();
  Recorder p = paint();
  for (const char* o : {"Low", "Medium", "High"}) EXPECT_NE(p.text(o), nullptr) << o;
  const auto rows = DropdownRows(*dropdown, 600);
  ASSERT_EQ(rows.size(), 3u);
  expectRect(rows[0], {100, 300, 200, 30});  // right below the dropdown (window y 270..300)
  // Near the bottom of the screen the list opens upwards.
  d->GetComponent<engine::RectTransform>()->anchoredPosition = {100, 10};
  // The dropdown now lies at window y 560 to 590. Three rows of 30 below it would end at 680, past
  // the screen's 600, so even the last row has to start above 560.
  EXPECT_LT(DropdownRows(*dropdown, 600)[2].y, 560);

  auto* view = widget("View", canvas, {0, 0}, {500, 100}, {100, 100});
  auto* sr = view->AddComponent<engine::ScrollRect>();
  auto* content = widget("Content", view, {0, 0}, {0, 0}, {100, 300});
  // The content is three times as high as the view, which is why its drawing has to be confined to
  // the view's rectangle.
  sr->content = content->GetComponent<engine::RectTransform>();
  auto* line = widget("Line", content, {0, 0}, {0, 0}, {100, 20});
  line->AddComponent<engine::Image>();
  p = paint();
  auto clips = p.of(Op::Clip);
  ASSERT_EQ(clips.size(), 1u);
  expectRect(clips[0].rect, {500, 400, 100, 100});
  // One Unclip for the one Clip: a clip left open would cut off whatever is drawn afterwards.
  EXPECT_EQ(p.of(Op::Unclip).size(), 1u);
}

class OverlayDrawer : public engine::Component {
  HUNT_COMPONENT(OverlayDrawer)
 public:
  // The order of the calls is part of the test: setColor comes after the label, so the tint falls
  // on the rectangle, the box and the texture but not on "Hello".
  void OnGUI() override {
    engine::GUI::Label({10, 20, 200, 30}, "Hello");
    engine::GUI::setColor({1, 0, 0, 1});
    engine::GUI::DrawRect({0, 0, 5, 5}, {0.5f, 1, 1, 1});
    engine::GUI::Box({50, 50, 100, 100}, "Box");
    engine::GUI::DrawTexture({300, 300, 10, 10}, "missing");
  }
};

TEST_F(PaintTest, OverlayCommandsAreDrawnAsTheyWereIssued) {
  GameObject::Create("Gui")->AddComponent<OverlayDrawer>();
  frames(1);
  Recorder p;
  UiPainter().PaintOverlay(world(), p);
  const Op* hello = p.text("Hello");
  ASSERT_NE(hello, nullptr);
  EXPECT_FLOAT_EQ(hello->rect.x, 10);
  EXPECT_FLOAT_EQ(hello->rect.y, 20);  // already y down
  const auto fills = p.of(Op::Fill);
  // One fill each from DrawRect, the box's background and the missing texture, in that order; the
  // label adds none.
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0].color, (Color{0.5f, 0, 0, 1}));  // its colour times GUI.color
  EXPECT_EQ(fills[2].color, (Color{1, 0, 0, 1}));     // a missing picture: its tint
  EXPECT_NE(p.text("Box"), nullptr);
}

}  // namespace

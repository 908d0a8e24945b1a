// Ordered hook lists: the order of steps, owners that go away, changes while the list runs.

#include "kits/common/HookList.h"
#include "tests/support/WorldFixture.h"

namespace {

// Checks that a hook list runs its steps by rising order number, with ties in order of addition,
// and copes with changes. A step can be tied to an owning component and goes away with it; Owner
// exists only to play that part. Add returns a token, which Remove takes to drop the step again,
// even in the middle of a run.
class Owner : public engine::Component {
  HUNT_COMPONENT(Owner)
};

class HookList : public hunt::test::WorldTest {};

TEST_F(HookList, StepsRunByOrderThenByAddition) {
  kits::HookList<std::vector<std::string>&> list;
  list.Add([](auto& out) { out.push_back("c"); }, 20, "c");
  list.Add([](auto& out) { out.push_back("a"); }, 10, "a");
  list.Add([](auto& out) { out.push_back("b"); }, 10, "b");
  list.Add([](auto& out) { out.push_back("first"); }, -5, "first");
  std::vector<std::string> out;
  list.Invoke(out);
  EXPECT_EQ(out, (std::vector<std::string>{"first", "a", "b", "c"}));
  EXPECT_EQ(list.names(), out);
}

TEST_F(HookList, AStepOfADestroyedOwnerIsSkippedAndDropped) {
  kits::HookList<int&> list;
  auto* g = engine::GameObject::Create("Owner");
  auto* owner = g->AddComponent<Owner>();
  list.Add(owner, [](int& n) { n += 10; });
  list.Add([](int& n) { n += 1; });
  int n = 0;
  list.Invoke(n);
  EXPECT_EQ(n, 11);
  engine::Object::Destroy(g);
  frames(1);
  // The owner is gone, so only the free step runs: 11 + 1 = 12. This run also drops the dead step,
  // leaving one.
  list.Invoke(n);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(HookList, ChangesWhileRunningTakeEffectAsDocumented) {
  kits::HookList<> list;
  std::vector<std::string> out;
  kits::HookList<>::Token second = 0;
  list.Add([&] {
    out.push_back("one");
    list.Remove(second);                                     // not called any more
    list.Add([&] { out.push_back("late"); }, -100, "late");  // from the next run on, first
  });
  second = list.Add([&] { out.push_back("two"); });
  list.Invoke();
  EXPECT_EQ(out, (std::vector<std::string>{"one"}));
  out.clear();
  list.Invoke();
  EXPECT_EQ(out, (std::vector<std::string>{"late", "one"}));
  // The first run already removed this step, so its token no longer matches anything.
  EXPECT_FALSE(list.Remove(second));
}

}  // namespace

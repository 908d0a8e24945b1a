// Two client processes against a server on a loopback port: lobby list, create and join,
// calls both ways, the master leaves and the other becomes master.
//
// The client processes are this test executable started again with HUNT_UDP_CHILD set: the
// static initialiser below runs the child's part and exits before the tests would start.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/net/udp/UdpTestSupport.h"

namespace net::udp::testing {
namespace {

constexpr uint8_t kCallFromA = 5;
constexpr uint8_t kCallFromB = 6;

// Returns the child's exit code, so a failed step can be written as `return Fail(...)`. The parent
// shows the printed text when the test fails.
int Fail(const char* what) {
  std::printf("FAIL %s\n", what);
  std::fflush(stdout);
  return 1;
}

/// Creator: creates the room, waits for B, calls B, waits for B's call, leaves.
int RunA(const std::string& server, const std::string& room) {
  SyncClient c(server);
  if (!c.Connect("A")) return Fail("A connect");
  c.Op(op::JoinLobby{});
  if (!c.Wait<ev::LobbyJoined>()) return Fail("A lobby");
  op::CreateRoom cr;
  cr.roomName = room;
  cr.options.maxPlayers = 4;
  c.Op(cr);
  auto joined = c.Wait<ev::JoinedRoom>();
  if (!joined || !joined->created || joined->localActor != 1 || joined->masterActor != 1) return Fail("A create");
  // Waits longer than the other steps, as B runs in its own process and must first find the room
  // in the lobby.
  auto entered = c.Wait<ev::PlayerEntered>(8);
  if (!entered) return Fail("A waits for B");
  const ActorNumber b = entered->player.actorNumber;
  // Needs no caching: A calls only after B has entered, so B is there to receive it.
  c.Op(op::RaiseEvent{kCallFromA, Value("hello from A"), ReceiverGroup::Others, {}, EventCaching::DoNotCache, 0});
  auto call = c.Wait<ev::Event>(5, [](const ev::Event& e) { return e.code == kCallFromB; });
  if (!call || call->sender != b || call->data != Value(ValueArray{Value(int32_t{42}), Value("hello from B")}))
    return Fail("A gets B's call");
  // Leaves only once B's call has arrived; B then waits to see A go and to become master itself.
  c.Op(op::LeaveRoom{});
  if (!c.Wait<ev::LeftRoom>()) return Fail("A leaves");
  std::printf("A ok b=%d\n", b);
  return 0;
}

/// Joiner: finds the room in the lobby list, joins, answers A's call, becomes master when A leaves.
int RunB(const std::string& server, const std::string& room) {
  SyncClient c(server);
  if (!c.Connect("B")) return Fail("B connect");
  c.Op(op::JoinLobby{});
  if (!c.Wait<ev::LobbyJoined>()) return Fail("B lobby");
  // Matches only while A is alone in the room, with the limit of four that A set.
  auto listed = [&](const ev::RoomListUpdate& u) {
    for (const RoomListEntry& e : u.changed)
      if (e.name == room && e.playerCount == 1 && e.maxPlayers == 4) return true;
    return false;
  };
  if (!c.Wait<ev::RoomListUpdate>(8, listed)) return Fail("B sees the room in the lobby");
  c.Op(op::JoinRoom{room, std::nullopt});
  auto joined = c.Wait<ev::JoinedRoom>();
  // The player list includes B itself, so two players means A and B.
  if (!joined || joined->created || joined->masterActor != 1 || joined->players.size() != 2) return Fail("B joins");
  const ActorNumber me = joined->localActor;
  auto call = c.Wait<ev::Event>(5, [](const ev::Event& e) { return e.code == kCallFromA; });
  if (!call || call->sender != 1 || call->data != Value("hello from A")) return Fail("B gets A's call");
  c.Op(op::RaiseEvent{kCallFromB,
                      Value(ValueArray{Value(int32_t{42}), Value("hello from B")}),
                      ReceiverGroup::Others,
                      {},
                      EventCaching::DoNotCache,
                      0});
  auto left = c.Wait<ev::PlayerLeft>(5);
  if (!left || left->actorNumber != 1) return Fail("B sees A leave");
  auto master = c.Wait<ev::MasterSwitched>(5);
  if (!master || master->newMaster != me) return Fail("B becomes master");
  std::printf("B ok master=%d\n", master->newMaster);
  return 0;
}

// Runs before main. Without the variable it returns 0 and the tests start as usual; with it, the
// process plays its role and never reaches main. A role other than "A" runs B's part.
[[maybe_unused]] const int kChild = [] {
  const char* role = std::getenv("HUNT_UDP_CHILD");
  if (!role) return 0;
  const std::string server = std::getenv("HUNT_UDP_SERVER") ? std::getenv("HUNT_UDP_SERVER") : "";
  const std::string room = std::getenv("HUNT_UDP_ROOM") ? std::getenv("HUNT_UDP_ROOM") : "";
  const int rc = std::string(role) == "A" ? RunA(server, room) : RunB(server, room);
  // _Exit does not flush stdio buffers, so output still held there would be lost.
  std::fflush(stdout);
  std::_Exit(rc);
}();

// The defaults mark a failed start, which the test catches with pid > 0. `out` is the read end of
// the child's stdout pipe, and Finish closes it.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child Spawn(const std::string& role, const std::string& server, const std::string& room) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's stdout becomes the pipe. Both original descriptors are then closed, leaving
    // stdout as its only write end.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    // Set after the fork, so the parent's own environment stays without a role.
    setenv("HUNT_UDP_CHILD", role.c_str(), 1);
    setenv("HUNT_UDP_SERVER", server.c_str(), 1);
    setenv("HUNT_UDP_ROOM", room.c_str(), 1);
    execl("/proc/self/exe", "test_net_udp", static_cast<char*>(nullptr));
    // Reached only if execl fails; the non-zero code then fails the test.
    std::_Exit(127);
  }
  // The parent must give up its write end, or the read loop in Finish would never see the end of
  // the output.
  close(fds[1]);
  return {pid, fds[0]};
}

/// Waits for the child (killing it after `timeout`), returns its exit code and output.
int Finish(Child c, std::string& output, double timeout) {
  const double end = Seconds() + timeout;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) break;
    if (Seconds() > end) {
      kill(c.pid, SIGKILL);
      // Reaps the killed child. Its status then shows a signal rather than an exit, so the
      // function returns -1.
      waitpid(c.pid, &status, 0);
      output += "(killed after the time-out)";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  char buf[512];
  // Output is read only after the child has ended, so it has to fit in the pipe; each role prints
  // a single line.
  ssize_t n;
  while ((n = read(c.out, buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
  close(c.out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UdpTwoProcesses, LobbyCreateJoinCallsAndMasterHandover) {
  ServerThread server;
  // The process id keeps room names of separate test runs apart.
  const std::string room = "friends-" + std::to_string(getpid());
  Child a = Spawn("A", server.Address(), room);
  ASSERT_GT(a.pid, 0);
  Child b = Spawn("B", server.Address(), room);
  ASSERT_GT(b.pid, 0);
  std::string outA, outB;
  // Both children are already running, so waiting for A first does not hold B up.
  const int rcA = Finish(a, outA, 30);
  const int rcB = Finish(b, outB, 30);
  EXPECT_EQ(rcA, 0) << outA;
  EXPECT_EQ(rcB, 0) << outB;
  // The joiner is the room's second actor, so A must report 2 for B, and B must report the same
  // number as the new master.
  EXPECT_NE(outA.find("A ok b=2"), std::string::npos) << outA;
  EXPECT_NE(outB.find("B ok master=2"), std::string::npos) << outB;
}

}  // namespace
}  // namespace net::udp::testing

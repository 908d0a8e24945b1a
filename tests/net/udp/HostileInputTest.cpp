// Hostile input against a live server: whatever one client or address does, the server stays
// up and a room of four keeps exchanging calls without loss.

#include <random>

#include "net/udp/Framing.h"
#include "tests/net/udp/UdpTestSupport.h"

namespace net::udp::testing {
namespace {

struct HostileCase {
  const char* name;
  /// Does the hostile thing against the server; `room` is live during it.
  std::function<void(ServerThread& server, LiveRoom& room)> act;
};

class UdpHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(UdpHostile, ServerStaysUpAndTheRoomKeepsExchanging) {
  UdpServerConfig cfg;
  cfg.limits.exemptLoopback = false;  // so that the per-address caps apply on loopback
  cfg.limits.maxPeersPerAddress = 12;
  cfg.limits.connectsPerAddressPerSecond = 10;
  ServerThread server(cfg);
  LiveRoom room(server.Address());
  ASSERT_TRUE(room.ok());
  ASSERT_TRUE(room.Exchange());
  GetParam().act(server, room);
  EXPECT_TRUE(room.Exchange());
  // A newcomer can still connect and play.
  SyncClient late(server.Address());
  EXPECT_TRUE(late.Connect("late"));
}

const HostileCase kCases[] = {
    {"TruncatedAndRandomDatagrams",
     [](ServerThread& s, LiveRoom&) {
       std::mt19937 rng(7);
       std::vector<std::vector<uint8_t>> ds = {
           {}, {0x00}, {0xff, 0xff}, {0x8f, 0xff, 0x02}, {0x80, 0x00, 0x12, 0x34, 0x02}};
       for (int i = 0; i < 300; ++i) {
         std::vector<uint8_t> d(1 + rng() % 1400);
         for (auto& b : d) b = static_cast<uint8_t>(rng());
         ds.push_back(std::move(d));
       }
       auto ping = MakePing(1, 0);
       ds.emplace_back(ping.begin(), ping.begin() + 20);  // a truncated ping
       SendDatagrams(s.Port(), ds);
     }},
    {"BadFramingAndUndecodableMessages",
     [](ServerThread& s, LiveRoom&) {
       // A raw ENet client in a room of its own with a watcher.
       RawEnetClient raw(s.Port());
       ASSERT_TRUE(raw.connected);
       raw.SendFramed(
           {EncodeOperation(op::Connect{"hunt", "1.0", "raw", "raw"}), EncodeOperation(op::CreateRoom{"raw", {}, {}})});
       SyncClient watcher(s.Address());
       ASSERT_TRUE(watcher.Connect("w"));
       // The room exists once the server has read the raw packet: join as soon as it does.
       ASSERT_TRUE(JoinOnceItExists(watcher, "raw"));
       // A packet whose first frame is a good call and whose second runs past the end: the
       // peer is dropped and nothing of the packet reaches the room.
       std::vector<uint8_t> packet;
       AppendFrame(packet, EncodeOperation(op::RaiseEvent{7, Value("poison"), ReceiverGroup::Others, {}, {}, 0}));
       packet.push_back(0x7f);
       packet.push_back(0x01);
       raw.SendPacket(packet);
       EXPECT_EQ(raw.WaitDisconnect(), static_cast<uint32_t>(LinkCause::InvalidData));
       auto left = watcher.Wait<ev::PlayerLeft>(3);
       EXPECT_TRUE(left);
       EXPECT_FALSE(watcher.Wait<ev::Event>(0.2));
       // Bytes that are no MessagePack at all, in a good frame: dropped by the core with a cause.
       SyncClient bad(s.Address());
       ASSERT_TRUE(bad.Connect("bad"));
       bad.Raw(std::vector<uint8_t>{0xc1, 0xc1, 0xc1});
       auto bye = bad.Wait<ev::Disconnect>(3);
       ASSERT_TRUE(bye);
       EXPECT_EQ(bye->cause, DisconnectCause::InvalidData);
     }},
    {"OversizedMessagesAndPackets",
     [](ServerThread& s, LiveRoom&) {
       SyncClient big(s.Address());
       ASSERT_TRUE(big.Connect("big"));
       // Over the core's message limit but inside a packet: refused, the client stays.
       big.Raw(EncodeOperation(op::RaiseEvent{7, Value(ByteArray(40000, 1)), ReceiverGroup::Others, {}, {}, 0}));
       auto err = big.Wait<ev::Error>(3);
       ASSERT_TRUE(err);
       EXPECT_EQ(err->code, ErrorCode::MessageTooLarge);
       EXPECT_TRUE(big.link->IsConnected());
       // Over the packet limit: the client is dropped with a cause.
       big.Raw(std::vector<uint8_t>(100000, 0x90));
       auto bye = big.Wait<ev::Disconnect>(3);
       ASSERT_TRUE(bye);
       EXPECT_EQ(bye->cause, DisconnectCause::InvalidData);
     }},
    {"ConnectFloodFromOneAddress",
     [](ServerThread& s, LiveRoom&) {
       // 40 connections at once from one source address (127.0.0.2, so that the room's own
       // address keeps its share): the attempt rate and the per-address cap refuse most.
       ENetAddress local{};
       enet_address_set_host(&local, "127.0.0.2");
       local.port = 0;
       ENetAddress to{};
       enet_address_set_host(&to, "127.0.0.1");
       to.port = s.Port();
       std::vector<ENetHost*> hosts;
       for (int i = 0; i < 40; ++i) {
         ENetHost* h = enet_host_create(&local, 1, 2, 0, 0);
         ASSERT_NE(h, nullptr);
         enet_host_connect(h, &to, 2, 0);
         hosts.push_back(h);
       }
       int connected = 0, refused = 0;
       const double end = Seconds() + 2.5;
       std::vector<int> state(hosts.size(), 0);
       while (Seconds() < end) {
         for (std::size_t i = 0; i < hosts.size(); ++i) {
           ENetEvent e;
           while (enet_host_service(hosts[i], &e, 0) > 0) {
             if (e.type == ENET_EVENT_TYPE_CONNECT && state[i] == 0) state[i] = 1, ++connected;
             if (e.type == ENET_EVENT_TYPE_DISCONNECT && state[i] == 1)
               state[i] = 2, refused += e.data == static_cast<enet_uint32>(LinkCause::TooManyConnections);
             if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
           }
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
       }
       int held = 0;
       for (int st : state) held += st == 1;
       EXPECT_LE(held, 12);       // never more than the per-address cap
       EXPECT_LT(connected, 40);  // the attempt rate turned some away unanswered
       for (ENetHost* h : hosts) enet_host_destroy(h);
       (void)refused;
     }},
    {"ClientSendingFasterThanItsLimit",
     [](ServerThread& s, LiveRoom&) {
       SyncClient fast(s.Address());
       ASSERT_TRUE(fast.Connect("fast"));
       op::CreateRoom cr;
       cr.roomName = "fast";
       fast.Op(cr);
       ASSERT_TRUE(fast.Wait<ev::JoinedRoom>());
       for (int i = 0; i < 400; ++i) fast.Op(op::RaiseEvent{9, Value(int32_t{i}), ReceiverGroup::Others, {}, {}, 0});
       auto err = fast.Wait<ev::Error>(3, [](const ev::Error& e) { return e.code == ErrorCode::RateLimited; });
       EXPECT_TRUE(err);
     }},
    {"ClientClaimingAnotherSender",
     [](ServerThread& s, LiveRoom&) {
       SyncClient liar(s.Address());
       ASSERT_TRUE(liar.Connect("liar"));
       liar.Op(op::JoinRoom{"live", std::nullopt});
       // The room is full (four of four): the liar is refused and cannot reach it at all.
       auto f = liar.Wait<ev::JoinRoomFailed>(3);
       ASSERT_TRUE(f);
       EXPECT_EQ(f->code, ErrorCode::RoomFull);
       // In a room of its own the liar joins second and claims to be the first player.
       SyncClient mate(s.Address());
       ASSERT_TRUE(mate.Connect("mate"));
       op::CreateRoom cr;
       cr.roomName = "liars";
       mate.Op(cr);
       auto created = mate.Wait<ev::JoinedRoom>();
       ASSERT_TRUE(created);
       liar.Op(op::JoinRoom{"liars", std::nullopt});
       auto j = liar.Wait<ev::JoinedRoom>();
       ASSERT_TRUE(j);
       const ActorNumber mateActor = created->localActor, liarActor = j->localActor;
       ASSERT_NE(mateActor, liarActor);
       // The mate's actor number in the field where an event carries its sender (3), and in
       // fields no operation has.
       Value v = OperationToValue(op::RaiseEvent{11, Value("me"), ReceiverGroup::All, {}, {}, 0});
       ValueArray env = v.asArray();
       Hashtable body = env[2].asMap();
       body.Set(PropertyKey(int32_t{3}), Value(int32_t{mateActor}));
       body.Set(PropertyKey(int32_t{7}), Value(int32_t{mateActor}));
       body.Set(PropertyKey(int32_t{99}), Value(int32_t{mateActor}));
       env[2] = Value(body);
       liar.Raw(EncodeValue(Value(env)));
       auto e = mate.Wait<ev::Event>(3, [](const ev::Event& x) { return x.code == 11; });
       ASSERT_TRUE(e);
       EXPECT_EQ(e->sender, liarActor) << "the server stamps the sender it knows";
       // A server event sent by a client, naming the mate as its sender, is not an operation:
       // it is refused and reaches nobody.
       liar.Raw(EncodeEvent(ev::Event{12, Value("x"), mateActor}));
       auto err = liar.Wait<ev::Error>(3);
       EXPECT_TRUE(err);
       EXPECT_FALSE(mate.Wait<ev::Event>(0.2, [](const ev::Event& x) { return x.code == 12; }));
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, UdpHostile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

TEST(UdpLimits, PeerFallingBehindIsDroppedWithSendBacklog) {
  UdpServerConfig cfg;
  cfg.limits.maxWaitingBytesPerPeer = 16 * 1024;
  ServerThread server(cfg);
  SyncClient sender(server.Address()), sleeper(server.Address());
  ASSERT_TRUE(sender.Connect("s"));
  ASSERT_TRUE(sleeper.Connect("z"));
  op::CreateRoom cr;
  cr.roomName = "r";
  sender.Op(cr);
  ASSERT_TRUE(sender.Wait<ev::JoinedRoom>());
  sleeper.Op(op::JoinRoom{"r", std::nullopt});
  ASSERT_TRUE(sleeper.Wait<ev::JoinedRoom>());
  // The sleeper stops servicing its link (no acknowledgements) while 100 KB is sent to it.
  for (int i = 0; i < 50; ++i) {
    sender.Op(op::RaiseEvent{3, Value(ByteArray(2000, 7)), ReceiverGroup::Others, {}, {}, 0});
    sender.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto left = sender.Wait<ev::PlayerLeft>(5);
  ASSERT_TRUE(left);
  ASSERT_TRUE(sleeper.WaitClosed(5));
  EXPECT_EQ(sleeper.link->CloseCause(), LinkCause::SendBacklog);
}

TEST(UdpLimits, AJoinersBurstOverTheLimitIsLetThrough) {
  // The cached events a joiner receives at once are more than the limit, but only for a moment.
  UdpServerConfig cfg;
  cfg.limits.maxWaitingBytesPerPeer = 16 * 1024;
  ServerThread server(cfg);
  SyncClient host(server.Address()), joiner(server.Address());
  ASSERT_TRUE(host.Connect("h"));
  op::CreateRoom cr;
  cr.roomName = "r";
  host.Op(cr);
  ASSERT_TRUE(host.Wait<ev::JoinedRoom>());
  for (int i = 0; i < 20; ++i) {
    host.Op(op::RaiseEvent{3, Value(ByteArray(2000, 7)), ReceiverGroup::Others, {}, EventCaching::AddToRoomCache, 0});
    host.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(joiner.Connect("j"));
  joiner.Op(op::JoinRoom{"r", std::nullopt});
  ASSERT_TRUE(joiner.Wait<ev::JoinedRoom>());
  int cached = 0;
  while (cached < 20 && joiner.Wait<ev::Event>(5)) ++cached;
  EXPECT_EQ(cached, 20);
  EXPECT_FALSE(joiner.link->CloseCause() == LinkCause::SendBacklog);
  EXPECT_TRUE(joiner.link->IsConnected());
}

}  // namespace
}  // namespace net::udp::testing

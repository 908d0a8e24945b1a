/*
 * Runs a client's whole session with a room service: finding a region, connecting, lobby,
 * matchmaking, one room with its players and properties, and the networked objects in it.
 * Dispatch, hooked in before the world's update, drives it: it services the link, and each decoded
 * message goes through Handle, which changes state_ and the room before Notify calls the
 * registered targets. Requests leave through Send, and most of them check state_ first, since the
 * server's answer is what moves it on. When the link is lost inside a room, the room and its
 * objects stay in place while a rejoin is tried; other endings go through FinishDisconnect.
 */
#include "net/client/RoomClient.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "engine/core/Log.h"
#include "net/LoopbackLink.h"
#include "net/ServerCore.h"
#include "net/client/LinkFactory.h"
#include "net/udp/NameServerClient.h"
#include "net/views/NetworkView.h"

namespace net {

namespace {

// Event codes of network views (game events use codes below kFirstReservedEventCode).
constexpr uint8_t kEvRpc = 200;
constexpr uint8_t kEvInstantiate = 202;
constexpr uint8_t kEvDestroy = 204;
constexpr uint8_t kEvRemoveCache = 205;  // sent to nobody: only removes cache entries

// A ping's answer refreshes both the shown round trip and the clock offset behind ServerTime(), so
// this is also how often the estimated server clock is corrected.
constexpr double kPingInterval = 2.0;
constexpr double kAckInterval = 0.25;                    // seconds between two acknowledgements
constexpr std::size_t kKeptOperationBytes = 512 * 1024;  // reliable room operations kept for a rejoin

// Send numbers and keeps these two kinds for a rejoin. Pings, acknowledgements and matchmaking
// requests are tied to the moment and are not repeated.
bool IsRoomOperation(const Operation& op) {
  return std::holds_alternative<op::RaiseEvent>(op) || std::holds_alternative<op::SetProperties>(op);
}
// Bounds the resends of one AddToIntProperty update. The counter is raised before it is compared,
// so the update is dropped when the counter would pass 32.
constexpr int kMaxPropertyRetries = 32;

}  // namespace

// The names go into log texts. A value outside the enum falls through the switch to "?".
const char* NetworkClientStateName(NetworkClientState s) {
  switch (s) {
    case NetworkClientState::PeerCreated: return "PeerCreated";
    case NetworkClientState::ConnectingToNameServer: return "ConnectingToNameServer";
    case NetworkClientState::ConnectingToMasterServer: return "ConnectingToMasterServer";
    case NetworkClientState::ConnectedToMasterServer: return "ConnectedToMasterServer";
    case NetworkClientState::JoiningLobby: return "JoiningLobby";
    case NetworkClientState::JoinedLobby: return "JoinedLobby";
    case NetworkClientState::Joining: return "Joining";
    case NetworkClientState::Joined: return "Joined";
    case NetworkClientState::Leaving: return "Leaving";
    case NetworkClientState::Reconnecting: return "Reconnecting";
    case NetworkClientState::Disconnecting: return "Disconnecting";
    case NetworkClientState::Disconnected: return "Disconnected";
  }
  return "?";
}

// Built once, on the first call. ServedHere falls back on it for an in-process server whose own
// region list does not name the region.
const std::vector<std::string>& StandardRegionCodes() {
  static const std::vector<std::string> codes = {"eu", "us",  "asia", "jp", "au", "usw",
                                                 "sa", "cae", "kr",   "in", "ru", "rue"};
  return codes;
}

// ---- offline mode: a server core of its own with a zero-latency loopback

struct RoomClient::Offline {
  // Declared before core, which is built from it: members are created in this order and destroyed
  // in reverse, so the hub outlives the server core.
  LoopbackHub hub{1};
  ServerCore core{hub};
  Offline() { hub.AttachServer(core); }
};

// ---- construction

RoomClient::RoomClient(engine::World& world) : world_(world) {
  // Both callbacks capture this, so their handles are kept for the destructor to remove them.
  hook_ = world_.AddHook(engine::Phase::BeforeUpdate, [this] { Dispatch(); });
  sceneListener_ = world_.scenes().sceneLoaded.AddListener([this](engine::Scene) { OnSceneLoaded(); });
  // A local player without a room. It lets LocalPlayer() return a usable object before the first
  // join and after leaving.
  standIn_ = std::make_unique<Player>(*this, PlayerInfo{}, true);
}

// Removes the hooks first, so the world cannot call into a half-destroyed client. The link goes
// before offline_, because in offline mode it comes from the hub inside it. Callback targets are
// not told.
RoomClient::~RoomClient() {
  world_.RemoveHook(hook_);
  world_.scenes().sceneLoaded.RemoveListener(sceneListener_);
  if (link_) link_->Disconnect();
  link_.reset();
  offline_.reset();
  nameServer_.reset();
}

void RoomClient::Log(engine::LogLevel level, const std::string& text) const { world_.log().Write(level, text); }

// A set linkSource_ takes the place of the factory, here and in ListRegions, so both must be
// answered by the same source. A null result means failure, and callers then log the text in
// error.
std::unique_ptr<ClientLink> RoomClient::ConnectLink(std::string_view address, std::string_view region,
                                                    std::string* error) {
  return linkSource_ ? linkSource_->Connect(address, region, error) : LinkFactory::Connect(address, region, error);
}

std::vector<RegionInfo> RoomClient::ListRegions(std::string_view address) {
  return linkSource_ ? linkSource_->Regions(address) : LinkFactory::Regions(address);
}

// Ping times, acknowledgement gaps, the rejoin window and the loopback pump all read this one
// clock, so their values can be compared directly.
double RoomClient::Now() const { return world_.time().realtimeSinceStartup; }

// ---- identity

void RoomClient::SetNickName(std::string nick) {
  nickName_ = std::move(nick);
  standIn_->nickName_ = nickName_;
  if (room_)
    if (Player* p = room_->GetPlayer(localActor_)) p->nickName_ = nickName_;
}

// The id the server confirmed wins over the requested one. A rejoin connects with this value, so
// it comes back as the same user even when the server assigned the id.
std::string RoomClient::AuthUserId() const { return confirmedUserId_.empty() ? auth_.userId : confirmedUserId_; }

std::optional<std::string> RoomClient::BestRegionSummaryInPreferences() const {
  engine::PrefsStore& prefs = world_.prefs();
  // Asked first so that an absent key (nullopt) can be told from a stored empty string.
  if (!prefs.HasKey(std::string(kBestRegionPrefKey))) return std::nullopt;
  return prefs.GetString(std::string(kBestRegionPrefKey), "");
}

// An empty string is stored like any other value; nullopt is what deletes the key.
void RoomClient::SetBestRegionSummaryInPreferences(const std::optional<std::string>& summary) {
  engine::PrefsStore& prefs = world_.prefs();
  if (summary)
    prefs.SetString(std::string(kBestRegionPrefKey), *summary);
  else
    prefs.DeleteKey(std::string(kBestRegionPrefKey));
}

// ---- connection

bool RoomClient::IsConnected() const {
  if (offline_) return true;
  // The states in between count as connected too, for example ConnectingToNameServer, Reconnecting
  // and Disconnecting. Use IsConnectedAndReady() to learn whether requests can be made.
  return state_ != NetworkClientState::PeerCreated && state_ != NetworkClientState::Disconnected;
}

// True in the three resting states where the server waits for the client's next request. Joining,
// Leaving and Reconnecting are not ready, and Dispatch sends no regular pings in them.
bool RoomClient::IsConnectedAndReady() const {
  if (offline_) return state_ != NetworkClientState::Disconnecting;
  switch (state_) {
    case NetworkClientState::ConnectedToMasterServer:
    case NetworkClientState::JoinedLobby:
    case NetworkClientState::Joined: return true;
    default: return false;
  }
}

bool RoomClient::ConnectUsingSettings() { return ConnectUsingSettings(settings_); }

// Returning true means that connecting has begun; success or failure follows through callbacks. A
// call in the wrong state returns false and raises nothing, while a failure through FailToConnect
// also returns false but is followed by OnDisconnected.
bool RoomClient::ConnectUsingSettings(const AppSettings& settings) {
  // The other overload passes settings_ itself, which needs no copy. Later steps, rejoins
  // included, read settings_ and not the argument.
  if (&settings != &settings_) settings_ = settings;
  // Has to come before the state check: switching offline mode off sets the state to PeerCreated,
  // which that check accepts.
  if (offline_) {
    Log(engine::LogLevel::Warning, "ConnectUsingSettings() switched offline mode off");
    SetOfflineMode(false);
  }
  if (state_ != NetworkClientState::PeerCreated && state_ != NetworkClientState::Disconnected) {
    Log(engine::LogLevel::Warning,
        fmt::format("ConnectUsingSettings() failed: the client is {}", NetworkClientStateName(state_)));
    return false;
  }
  // With a name server the region is found over several dispatches. Without one it is settled
  // here, before the link is opened.
  if (UsesNameServer()) return StartNameServer(settings_.fixedRegion);
  std::string region = settings_.fixedRegion;
  if (!region.empty() && !ServedHere(region))
    return FailToConnect(DisconnectCause::UnknownRegion,
                         fmt::format("region \"{}\" is not served by {}", region, settings_.server));
  // Without useNameServer an empty region stays empty and is passed to the link as it is.
  if (region.empty() && settings_.useNameServer) ChooseRegionHere(region);
  return StartConnect(region);
}

// Changes region in place and leaves it empty when the server has no region list, so the caller
// then connects without one.
void RoomClient::ChooseRegionHere(std::string& region) {
  // Best region: the stored summary when it names a region the server serves, else the one
  // with the lowest round trip of the server's region list.
  std::vector<RegionInfo> regions = ListRegions(settings_.server);
  if (regions.empty()) return;
  // Queued, because the application is still inside its connect call. The list is captured by
  // value, as the local one is gone by then. Being queued first, it is also reported before the
  // OnDisconnected of a connect that fails.
  deferred_.push_back(
      [this, regions] { Notify(connection_, [&](IConnectionCallbacks& c) { c.OnRegionListReceived(regions); }); });
  if (auto stored = BestRegionSummaryInPreferences()) {
    // The code is the part before the first semicolon: "eu;x" gives "eu". Without a semicolon
    // find() returns npos, and substr takes the whole string.
    const std::string first = stored->substr(0, stored->find(';'));
    for (const RegionInfo& r : regions)
      if (r.code == first) {
        // The stored choice wins without comparing round trips, and the stored summary is left
        // unchanged.
        region = first;
        return;
      }
  }
  // The summary is built as the name-server path builds it, from the round trips the server's
  // region list carries.
  std::vector<udp::RegionPing> pings;
  for (const RegionInfo& r : regions) pings.push_back(udp::RegionPing{r.code, "", r.pingMs, {}});
  const std::string summary = udp::BestRegionSummary(pings);
  // No summary could be made from the round trips, so the server's first region is taken. Nothing
  // is stored, which leaves the choice open for the next connect.
  if (summary.empty()) {
    region = regions.front().code;
    return;
  }
  region = summary.substr(0, summary.find(';'));
  SetBestRegionSummaryInPreferences(summary);
}

// Connects to exactly this region: the stored best region is neither read nor changed, and an
// empty code is an error instead of a request to choose.
bool RoomClient::ConnectToRegion(std::string_view region) {
  if (offline_) SetOfflineMode(false);
  if (state_ != NetworkClientState::PeerCreated && state_ != NetworkClientState::Disconnected) {
    Log(engine::LogLevel::Warning,
        fmt::format("ConnectToRegion() failed: the client is {}", NetworkClientStateName(state_)));
    return false;
  }
  const std::string code(region);
  if (code.empty()) return FailToConnect(DisconnectCause::UnknownRegion, "ConnectToRegion() needs a region code");
  if (UsesNameServer()) return StartNameServer(code);
  if (!ServedHere(code))
    return FailToConnect(DisconnectCause::UnknownRegion,
                         fmt::format("region \"{}\" is not served by {}", code, settings_.server));
  return StartConnect(code);
}

// rfind with position 0 tests for the prefix alone, so an address starting with "inproc:" does not
// count, even with useNameServer set.
bool RoomClient::UsesNameServer() const { return settings_.useNameServer && settings_.server.rfind("udp:", 0) == 0; }

bool RoomClient::ServedHere(const std::string& region) {
  const std::vector<RegionInfo> regions = ListRegions(settings_.server);
  // A listed region is enough for any server. If the list holds "eu" and "us", then "jp" is
  // refused for a remote server but accepted for an in-process one, whose answer comes from the
  // standard codes below.
  for (const RegionInfo& r : regions)
    if (r.code == region) return true;
  // An in-process server serves every region code of the game; another server without a region
  // list is taken at its word.
  if (settings_.server.rfind("inproc:", 0) == 0) {
    const std::vector<std::string>& codes = StandardRegionCodes();
    return std::find(codes.begin(), codes.end(), region) != codes.end();
  }
  return regions.empty();
}

// Returns false in every case, so that callers can end with "return FailToConnect(...)".
bool RoomClient::FailToConnect(DisconnectCause cause, const std::string& why) {
  Log(engine::LogLevel::Error, fmt::format("Cannot connect ({}): {}", DisconnectCauseName(cause), why));
  link_.reset();
  nameServer_.reset();
  connectSent_ = false;
  // Must be off: Dispatch would otherwise end the connection as ClientRequest instead of with the
  // cause queued below.
  disconnectPending_ = false;
  // Holds until the queued FinishDisconnect has run. Meanwhile another connect call is refused and
  // Disconnect() does nothing, so one failure gives one OnDisconnected.
  state_ = NetworkClientState::Disconnecting;
  lastCause_ = cause;
  // Reported like any failed connection, at the next dispatch.
  deferred_.push_back([this, cause] { FinishDisconnect(cause); });
  return false;
}

// Only prepares the query, so it returns true; failures appear later in ServiceNameServer. What
// the previous connection left behind is cleared here, because the link itself is opened much
// later.
bool RoomClient::StartNameServer(const std::string& fixedRegion) {
  udp::NameServerSettings ns;
  ns.address = settings_.server;
  ns.appId = settings_.appIdRealtime;
  ns.gameVersion = settings_.appVersion;
  ns.fixedRegion = fixedRegion;
  nameServer_ = std::make_unique<udp::NameServerClient>(std::move(ns));
  link_.reset();
  connectSent_ = false;
  disconnectPending_ = false;
  serverCause_ = DisconnectCause::None;
  // Until the new server confirms an id, AuthUserId() falls back to the requested one.
  confirmedUserId_.clear();
  region_.clear();
  state_ = NetworkClientState::ConnectingToNameServer;
  return true;
}

// Called once per dispatch while nameServer_ exists. It ends in one of two ways: FinishDisconnect
// on failure, or a link to the chosen server, which Dispatch goes on to service in the same call.
void RoomClient::ServiceNameServer() {
  udp::NameServerClient& ns = *nameServer_;
  ns.Service();
  if (ns.phase() == udp::NameServerClient::Phase::Failed) {
    const DisconnectCause cause =
        ns.FailCause() != DisconnectCause::None ? ns.FailCause() : DisconnectCause::ExceptionOnConnect;
    Log(engine::LogLevel::Warning,
        fmt::format("Finding a region failed ({}): {}", DisconnectCauseName(cause), ns.FailMessage()));
    // Destroys the object behind ns, so ns must not be used after this call.
    FinishDisconnect(cause);
    return;
  }
  if (ns.phase() != udp::NameServerClient::Phase::Done) return;
  std::vector<RegionInfo> regions;
  // With measured pings the list carries round trips. Without any, the plain region list is
  // reported with -1 as "not measured".
  if (!ns.Pings().empty())
    for (const udp::RegionPing& p : ns.Pings()) regions.push_back({p.code, p.pingMs});
  else
    for (const udp::RegionEntry& r : ns.Regions()) regions.push_back({r.code, -1});
  // Copied out before nameServer_ is reset below, which destroys ns.
  const std::string summary = ns.Summary();
  const std::string server = ns.ChosenServer();
  const std::string code = ns.Chosen().code;
  const std::string cloud = ns.CloudRegion();
  nameServer_.reset();
  if (!summary.empty()) SetBestRegionSummaryInPreferences(summary);
  Log(engine::LogLevel::Info, fmt::format("Region \"{}\" chosen; connecting to {}", code, server));
  std::string error;
  link_ = ConnectLink(server, code, &error);
  // Kept with linkRegion_ so that ServiceRejoin can open the same connection again.
  linkAddress_ = server;
  linkRegion_ = code;
  if (!link_) {
    Log(engine::LogLevel::Error, fmt::format("Cannot connect to region \"{}\": {}", code, error));
    FinishDisconnect(DisconnectCause::ExceptionOnConnect);
    return;
  }
  // region_ is the name server's name for the region, while linkRegion_ keeps the code the link
  // was opened with. A redirect passes on the first, a rejoin the second.
  region_ = cloud;
  state_ = NetworkClientState::ConnectingToMasterServer;
  // Comes last, so that a callback sees the link and the new state in place. Capturing by
  // reference works because Notify runs the function at once when deferDepth_ is 0.
  Notify(connection_, [&](IConnectionCallbacks& c) { c.OnRegionListReceived(regions); });
}

// Opens the link and waits. Dispatch notices when it is up, raises OnConnected and sends
// op::Connect, for which connectSent_ must be false here.
bool RoomClient::StartConnect(const std::string& region) {
  std::string error;
  link_ = ConnectLink(settings_.server, region, &error);
  linkAddress_ = settings_.server;
  linkRegion_ = region;
  connectSent_ = false;
  disconnectPending_ = false;
  serverCause_ = DisconnectCause::None;
  confirmedUserId_.clear();
  if (!link_) return FailToConnect(DisconnectCause::ExceptionOnConnect, error);
  region_ = region;
  state_ = NetworkClientState::ConnectingToMasterServer;
  return true;
}

// Closes the link at once but leaves the room and its objects until the next Dispatch, so callers
// inside a callback do not lose them halfway. It is ignored when there is no connection or one is
// already ending.
void RoomClient::Disconnect() {
  if (state_ == NetworkClientState::PeerCreated || state_ == NetworkClientState::Disconnected ||
      state_ == NetworkClientState::Disconnecting)
    return;
  if (link_) link_->Disconnect();
  nameServer_.reset();
  state_ = NetworkClientState::Disconnecting;
  // Also stops ProcessIncoming, so messages that were still waiting are not handled after the
  // request.
  disconnectPending_ = true;
}

// Leaves state_ and disconnectPending_ alone, so Dispatch finds a closed link that nobody asked to
// close and follows the path for lost connections, rejoin included.
void RoomClient::SimulateConnectionLoss() {
  if (!link_ || offline_) return;
  link_->Disconnect();  // the client did not ask: reported as a lost connection
}

void RoomClient::SetOfflineMode(bool offline) {
  // Asking for the mode that is already on is a no-op, so an offline room survives a repeated
  // call.
  if (offline == (offline_ != nullptr)) return;
  if (offline) {
    if (state_ != NetworkClientState::PeerCreated && state_ != NetworkClientState::Disconnected) {
      Log(engine::LogLevel::Error, "Can't start offline mode while connected");
      return;
    }
    offline_ = std::make_unique<Offline>();
    link_ = offline_->hub.Connect();
    offline_->hub.Pump(Now());
    region_.clear();
    state_ = NetworkClientState::ConnectingToMasterServer;
    // The request is sent right here, so Dispatch must not send it again.
    connectSent_ = true;
    disconnectPending_ = false;
    Send(op::Connect{settings_.appIdRealtime, settings_.appVersion, auth_.userId, nickName_});
    // The in-process server has answered already; take the answer now so that rooms can be
    // created at once. Its callback (connected to master) waits for the next dispatch.
    ++deferDepth_;
    // Runs with deferDepth_ raised, so Handle sets the state now while Notify queues the
    // callbacks. SetOfflineMode(true) can then be followed directly by CreateRoom.
    ProcessIncoming();
    --deferDepth_;
    return;
  }
  // Leaving offline mode: the offline room ends without callbacks.
  if (room_) LeaveRoomLocally();
  // The link goes before the hub it came from. PeerCreated below puts the client back to where
  // connecting is allowed.
  link_.reset();
  offline_.reset();
  pendingProps_.clear();
  state_ = NetworkClientState::PeerCreated;
}

// Moves a join in progress to the server that holds the room. Dispatch calls it after
// ProcessIncoming has returned, because it replaces link_, which that loop is polling.
void RoomClient::FollowRedirect() {
  const ev::RoomRedirect r = std::move(*redirect_);
  redirect_.reset();
  // Gives up the join but keeps the old link, so the client is back in the lobby or on the master
  // server as before the request.
  auto fail = [&](const std::string& why) {
    Log(engine::LogLevel::Warning, fmt::format("Joining room \"{}\" failed: {}", r.roomName, why));
    state_ = stateBeforeJoin_;
    Notify(matchmaking_, [](IMatchmakingCallbacks& c) {
      c.OnJoinRoomFailed(ErrorCode::RoomNotFound, "the room's server cannot be reached");
    });
  };
  // Counts the redirects of one request, since each create or join call sets the counter to 0.
  // Three are followed and the fourth fails, which ends a circle of servers that send the client
  // on.
  if (++redirects_ > 3) return fail("sent on more than three times");
  const std::string address = r.address.find("://") == std::string::npos ? "udp://" + r.address : r.address;
  std::string error;
  // Opened before the old link is given up: if this fails, the client still has its connection.
  std::unique_ptr<ClientLink> next = ConnectLink(address, region_, &error);
  if (!next) return fail(error);
  Log(engine::LogLevel::Info, fmt::format("Room \"{}\" is at {}; connecting there", r.roomName, r.address));
  // The old connection ends as this client's own choice; the server the room is on greets the
  // client again before the join (no connection callbacks: the client stays connected).
  link_->Disconnect();
  // Dispatch goes on servicing the old link until it reports Disconnected, so the closing can
  // complete while the new link is already in use.
  closingLinks_.push_back(std::move(link_));
  link_ = std::move(next);
  linkAddress_ = address;  // a rejoin after a lost connection goes to the room's server
  // Together with redirectJoin_ this makes Dispatch send op::Connect once the new link is up. When
  // the server greets the client, Handle sends the stored join, with the ticket and without a
  // password.
  connectSent_ = false;
  redirectJoin_ = op::JoinRoom{r.roomName, std::nullopt, r.ticket};
  stateBeforeJoin_ = NetworkClientState::ConnectedToMasterServer;  // not in the new server's lobby
}

// The common end of connections, whether asked for, failed or lost. The cause is taken by value
// because a caller may pass one stored in rejoin_, which is reset here.
void RoomClient::FinishDisconnect(DisconnectCause cause) {
  // Remembered now, since LeaveRoomLocally resets room_ before the callback is due.
  const bool wasInRoom = room_ != nullptr;
  rejoin_.reset();
  if (link_) link_->Disconnect();
  link_.reset();
  offline_.reset();
  nameServer_.reset();
  region_.clear();
  connectSent_ = false;
  disconnectPending_ = false;
  pendingProps_.clear();
  redirect_.reset();
  redirectJoin_.reset();
  // Set before any callback runs, so that a target may start a new connection from OnDisconnected.
  state_ = NetworkClientState::Disconnected;
  lastCause_ = cause;
  if (wasInRoom) {
    LeaveRoomLocally();
    // A target that was in a room hears of leaving it before it hears of the disconnect.
    Notify(matchmaking_, [](IMatchmakingCallbacks& c) { c.OnLeftRoom(); });
  }
  Notify(connection_, [cause](IConnectionCallbacks& c) { c.OnDisconnected(cause); });
}

// Returns true when the operation was sent or is kept for a rejoin, and false when it is lost.
// Encoding happens here, so later changes to the caller's data do not reach a kept operation.
bool RoomClient::Send(const Operation& op, bool reliable) {
  // In a room that keeps places, reliable room operations are numbered and kept for a while: a
  // rejoin sends again those the server did not get, and those made while reconnecting.
  const bool kept = reliable && room_ && !rejoinToken_.empty() && IsRoomOperation(op);
  // During a rejoin only the two handshake operations may use the link. Kept operations pass this
  // check but wait further down, and others are refused.
  if (rejoin_ && !kept && !std::holds_alternative<op::Connect>(op) && !std::holds_alternative<op::RejoinRoom>(op))
    return false;
  if (!kept && (!link_ || !link_->IsConnected())) return false;
  std::vector<uint8_t> bytes = EncodeOperation(op);
  if (kept) {
    // Counts the numbered operations since the join, including those dropped from keptOps_. The
    // oldest one still kept therefore has the number opsSent_ - keptOps_.size(), which the
    // Rejoined handler relies on.
    opsSent_++;
    keptOpsBytes_ += bytes.size();
    keptOps_.push_back(bytes);
    // Drops the oldest first. With 500 KiB kept, a new operation of 20 KiB makes 520, so entries
    // leave from the front until 512 or less remain. The newest stays even when it is larger than
    // the limit by itself.
    while (keptOpsBytes_ > kKeptOperationBytes && keptOps_.size() > 1) {
      keptOpsBytes_ -= keptOps_.front().size();
      keptOps_.pop_front();
    }
    if (rejoin_ || !link_ || !link_->IsConnected()) return true;  // goes with the rejoin
  }
  // A kept operation counts as accepted even if the link refuses it now, because it is still in
  // keptOps_.
  if (!link_->Send(bytes, reliable)) return kept;
  stats_.messagesOut++;
  // Lets the in-process server handle the operation now, so its answer is already waiting for the
  // next ProcessIncoming.
  if (offline_) offline_->hub.Pump(Now());
  return true;
}

// ---- lobby and matchmaking

bool RoomClient::JoinLobby() {
  if (state_ != NetworkClientState::ConnectedToMasterServer) {
    Log(engine::LogLevel::Warning, fmt::format("JoinLobby() failed: the client is {}", NetworkClientStateName(state_)));
    return false;
  }
  if (!Send(op::JoinLobby{})) return false;
  // Set after a successful send: a failed one must not leave the client waiting for an answer that
  // cannot come.
  state_ = NetworkClientState::JoiningLobby;
  return true;
}

// Does not change state_; the server's LobbyLeft does. It is also allowed while the lobby join is
// still unanswered.
bool RoomClient::LeaveLobby() {
  if (state_ != NetworkClientState::JoinedLobby && state_ != NetworkClientState::JoiningLobby) return false;
  return Send(op::LeaveLobby{});
}

namespace {
// Shared by the create and join calls. Joining is not among the accepted states, so one request
// has to be answered before the next can be made.
bool CanMatchmake(NetworkClientState s) {
  return s == NetworkClientState::ConnectedToMasterServer || s == NetworkClientState::JoinedLobby;
}
}  // namespace

// True means the request is on its way. Success raises OnCreatedRoom and then OnJoinedRoom;
// failure raises OnCreateRoomFailed and restores the state saved here.
bool RoomClient::CreateRoom(const std::string& name, const RoomOptions& options, const Hashtable& customProperties) {
  if (!CanMatchmake(state_)) {
    Log(engine::LogLevel::Error, fmt::format("CreateRoom() failed: the client is {}", NetworkClientStateName(state_)));
    return false;
  }
  if (!Send(op::CreateRoom{name, options, customProperties})) return false;
  // Must be read before state_ is overwritten. A refused request returns the client to the lobby
  // or to the master server, whichever it came from.
  stateBeforeJoin_ = state_;
  state_ = NetworkClientState::Joining;
  redirects_ = 0;
  return true;
}

bool RoomClient::JoinRoom(const std::string& name, std::optional<std::string> password) {
  if (!CanMatchmake(state_)) {
    Log(engine::LogLevel::Error, fmt::format("JoinRoom() failed: the client is {}", NetworkClientStateName(state_)));
    return false;
  }
  if (!Send(op::JoinRoom{name, std::move(password)})) return false;
  stateBeforeJoin_ = state_;
  state_ = NetworkClientState::Joining;
  redirects_ = 0;
  return true;
}

// Works like JoinRoom with filters in place of a name. A refusal arrives as OnJoinRandomFailed,
// and Handle does not log it.
bool RoomClient::JoinRandomRoom(const Hashtable& expectedProperties, int expectedMaxPlayers) {
  if (!CanMatchmake(state_)) {
    Log(engine::LogLevel::Error,
        fmt::format("JoinRandomRoom() failed: the client is {}", NetworkClientStateName(state_)));
    return false;
  }
  if (!Send(op::JoinRandomRoom{expectedProperties, expectedMaxPlayers})) return false;
  stateBeforeJoin_ = state_;
  state_ = NetworkClientState::Joining;
  redirects_ = 0;
  return true;
}

// The room, its players and its objects stay until the server's LeftRoom arrives. If the server
// answers with an error instead, Handle sets the state back to Joined.
bool RoomClient::LeaveRoom(bool becomeInactive) {
  if (state_ != NetworkClientState::Joined) {
    Log(engine::LogLevel::Warning, fmt::format("LeaveRoom() failed: the client is {}", NetworkClientStateName(state_)));
    return false;
  }
  if (!Send(op::LeaveRoom{becomeInactive})) return false;
  // From here on, a lost connection is not followed by a rejoin: Dispatch leaves out this state.
  state_ = NetworkClientState::Leaving;
  return true;
}

// ---- the room

Player* RoomClient::LocalPlayer() const {
  if (room_)
    if (Player* p = room_->GetPlayer(localActor_)) return p;
  return standIn_.get();
}

// Includes inactive players. The pointers are owned by players_ and stay valid until the next join
// clears it.
std::vector<Player*> RoomClient::PlayerList() const {
  std::vector<Player*> out;
  if (room_)
    for (const auto& [n, p] : room_->Players()) out.push_back(p);
  return out;
}

std::vector<Player*> RoomClient::PlayerListOthers() const {
  std::vector<Player*> out;
  if (room_)
    for (const auto& [n, p] : room_->Players())
      if (n != localActor_) out.push_back(p);
  return out;
}

Player* RoomClient::GetPlayer(ActorNumber actor) const { return room_ ? room_->GetPlayer(actor) : nullptr; }

bool RoomClient::IsMasterClient() const {
  // Offline the client counts as master even without a room.
  if (offline_) return true;
  // A master_ of 0 means that nobody holds the role, which happens when the master leaves and no
  // active player remains.
  return room_ && room_->master_ != 0 && room_->master_ == localActor_;
}

// May be null inside a room too, when master_ is 0 or names a player this client does not know.
Player* RoomClient::MasterClient() const { return room_ ? room_->GetPlayer(room_->master_) : nullptr; }

// players_ owns the object and the room's map holds a plain pointer. A player who leaves is taken
// out of the map but stays alive here, so callbacks and game code can still read it until the next
// join.
Player* RoomClient::MakePlayer(const PlayerInfo& info, bool isLocal) {
  players_.push_back(std::make_unique<Player>(*this, info, isLocal));
  Player* p = players_.back().get();
  // The local nickname replaces the server's copy, as it may have been changed after op::Connect.
  // The user id is filled in only when the server sent none.
  if (isLocal) {
    p->nickName_ = nickName_;
    if (p->userId_.empty()) p->userId_ = AuthUserId();
  }
  return p;
}

// ---- scenes

void RoomClient::LoadLevel(std::string_view sceneName) {
  // Stops message handling before the load begins, so that events meant for objects of the new
  // scene wait until these exist. Dispatch also holds back the handling of a closed link during
  // the pause.
  queueRunning_ = false;
  loadingLevel_ = true;
  world_.scenes().LoadScene(sceneName);
  if (!world_.scenes().loading()) {  // unknown scene: the engine logged it; nothing to wait for
    loadingLevel_ = false;
    queueRunning_ = true;
  }
}

void RoomClient::OnSceneLoaded() {
  // Scenes loaded by other means than LoadLevel raise this event too and must not touch the queue.
  if (!loadingLevel_) return;
  loadingLevel_ = false;
  queueRunning_ = true;
}

// ---- events and time

bool RoomClient::RaiseEvent(uint8_t code, const Value& data, const RaiseEventOptions& options, bool reliable) {
  // Receivers route the reserved codes to network views, so a game event with such a code would be
  // taken for a remote call or a creation.
  if (code >= kFirstReservedEventCode) {
    Log(engine::LogLevel::Error,
        fmt::format("RaiseEvent({}) refused: codes from {} are reserved", code, kFirstReservedEventCode));
    return false;
  }
  if (!InRoom()) {
    Log(engine::LogLevel::Error, fmt::format("RaiseEvent({}) failed: not in a room", code));
    return false;
  }
  return Send(op::RaiseEvent{code, data, options.receivers, options.targetActors, options.caching, options.cacheKey},
              reliable);
}

double RoomClient::ServerTime() const {
  if (offline_) return offline_->core.Now();
  return haveServerTime_ ? Now() + serverOffset_ : 0.0;
}

void RoomClient::SendPing() {
  // Set even if the send fails, so the next try waits a full interval. The clock value travels
  // with the ping and comes back in the Pong, so no list of open pings is needed.
  lastPingSent_ = Now();
  Send(op::Ping{Now()});
}

// ---- properties

bool RoomClient::SendProperties(ActorNumber target, const Hashtable& properties, const Hashtable& expected,
                                std::optional<bool> isOpen, std::optional<bool> isVisible) {
  if (!InRoom()) {
    Log(engine::LogLevel::Error, "Setting properties failed: not in a room");
    return false;
  }
  // Nothing changes locally yet: the new values are applied when the server's PropertiesChanged
  // comes back.
  if (!Send(op::SetProperties{target, properties, expected, isOpen, isVisible})) return false;
  PendingProps p;
  p.target = target;
  p.properties = properties;
  p.expected = expected;
  // Remembered until the server accepts or refuses it. Handle matches the answer by target and
  // keys, as the messages carry no request number.
  pendingProps_.push_back(std::move(p));
  return true;
}

// Adds with a compare-and-set, so that clients adding at the same time do not overwrite each
// other. With 5 stored and a delta of 3, it sends 8 on condition that 5 is still there. If the
// server reports 7 instead, Handle sends 10 with 7 expected.
bool RoomClient::AddToIntProperty(ActorNumber target, const PropertyKey& key, int delta) {
  if (!InRoom()) {
    Log(engine::LogLevel::Error, "AddToIntProperty failed: not in a room");
    return false;
  }
  const Hashtable* props = nullptr;
  // Target 0 stands for the room itself; other numbers are players.
  if (target == 0)
    props = &room_->properties_;
  else if (Player* p = room_->GetPlayer(target))
    props = &p->properties_;
  if (!props) {
    Log(engine::LogLevel::Error, fmt::format("AddToIntProperty failed: no player {} in the room", target));
    return false;
  }
  const Value* cur = props->Find(key);
  if (cur && !cur->isInt()) {
    Log(engine::LogLevel::Error,
        fmt::format("AddToIntProperty failed: {} holds {}, not an int", key.ToString(), cur->ToString()));
    return false;
  }
  const int base = cur ? cur->asInt() : 0;
  Hashtable update{{key, Value::Int(base + delta)}};
  // A missing key is expected as a null value, so the update also fails when someone else creates
  // the key first.
  Hashtable expected{{key, cur ? *cur : Value()}};
  if (!Send(op::SetProperties{target, update, expected, std::nullopt, std::nullopt})) return false;
  PendingProps p;
  p.target = target;
  p.properties = std::move(update);
  p.expected = std::move(expected);
  // Marks the update as one Handle may compute again after a mismatch. Plain property updates are
  // not retried.
  p.addInt = true;
  p.key = key;
  p.delta = delta;
  pendingProps_.push_back(std::move(p));
  return true;
}

// ---- callbacks

template <class I>
void RoomClient::AddTarget(Targets<I>& targets, I* t) {
  // Ignores null and repeated targets, so adding one twice does not make it hear an event twice.
  if (!t || std::find(targets.list.begin(), targets.list.end(), t) != targets.list.end()) return;
  targets.list.push_back(t);
}

template <class I>
void RoomClient::RemoveTarget(Targets<I>& targets, I* t) {
  auto it = std::find(targets.list.begin(), targets.list.end(), t);
  if (it == targets.list.end()) return;
  // Notify may be walking this list by index right now. Erasing would move the next target into
  // the current slot, and the loop would skip it.
  if (targets.raising > 0)
    *it = nullptr;  // compacted when the raise ends
  else
    targets.list.erase(it);
}

template <class I, class F>
void RoomClient::Notify(Targets<I>& targets, F&& f) {
  // Used while offline mode starts. The stored function holds targets by reference, which are
  // members of this client, and f by copy, so an f that can end up here must capture its data by
  // value.
  if (deferDepth_ > 0) {
    deferred_.push_back([this, &targets, f]() mutable { Notify(targets, f); });
    return;
  }
  // A counter and not a flag, because a callback can cause another Notify on the same list.
  // Emptied slots are removed when the outermost one ends, as the outer loops still use their
  // indexes.
  ++targets.raising;
  const std::size_t n = targets.list.size();  // targets added meanwhile are called next time
  for (std::size_t i = 0; i < n; ++i)
    if (I* t = targets.list[i]) f(*t);
  if (--targets.raising == 0) std::erase(targets.list, nullptr);
}

// Each interface has its own list, so a target that implements several has to be added and removed
// once for each.
void RoomClient::AddCallbackTarget(IConnectionCallbacks* t) { AddTarget(connection_, t); }
void RoomClient::AddCallbackTarget(ILobbyCallbacks* t) { AddTarget(lobby_, t); }
void RoomClient::AddCallbackTarget(IMatchmakingCallbacks* t) { AddTarget(matchmaking_, t); }
void RoomClient::AddCallbackTarget(IInRoomCallbacks* t) { AddTarget(inRoom_, t); }
void RoomClient::AddCallbackTarget(IOnEventCallback* t) { AddTarget(onEvent_, t); }
void RoomClient::RemoveCallbackTarget(IConnectionCallbacks* t) { RemoveTarget(connection_, t); }
void RoomClient::RemoveCallbackTarget(ILobbyCallbacks* t) { RemoveTarget(lobby_, t); }
void RoomClient::RemoveCallbackTarget(IMatchmakingCallbacks* t) { RemoveTarget(matchmaking_, t); }
void RoomClient::RemoveCallbackTarget(IInRoomCallbacks* t) { RemoveTarget(inRoom_, t); }
void RoomClient::RemoveCallbackTarget(IOnEventCallback* t) { RemoveTarget(onEvent_, t); }

// ---- dispatch

void RoomClient::Dispatch() {
  // Held for the whole dispatch, so callbacks and the objects created below run within this
  // client's world.
  engine::WorldScope scope(world_);
  if (!deferred_.empty()) {
    std::vector<std::function<void()>> pending;
    // Swapped out before running: a callback may queue more work, which would otherwise change the
    // vector during the loop. What it adds waits for the next dispatch.
    pending.swap(deferred_);
    for (auto& fn : pending) fn();
  }
  // Checked before the link is serviced, so after Disconnect() nothing further is received.
  if (disconnectPending_) {
    FinishDisconnect(DisconnectCause::ClientRequest);
    return;
  }
  if (nameServer_) ServiceNameServer();
  // May open a new link, drop a dead one or end the connection, hence the check of link_ right
  // after it.
  if (rejoin_) ServiceRejoin();
  if (!link_) return;
  if (offline_) offline_->hub.Pump(Now());
  link_->Service(Now());
  // The first half of a rejoin. Once the server greets the client, Handle sends op::RejoinRoom.
  // OnConnected is not raised, as for the application the session goes on.
  if (rejoin_ && !rejoin_->connectSent && link_->IsConnected()) {
    rejoin_->connectSent = true;
    Send(op::Connect{settings_.appIdRealtime, settings_.appVersion, AuthUserId(), nickName_});
  }

  for (auto& l : closingLinks_) l->Service(Now());
  std::erase_if(closingLinks_, [](const auto& l) { return l->State() == LinkState::Disconnected; });
  // connectSent_ makes this happen once per link. OnConnected tells that the link is up, while
  // OnConnectedToMaster follows after the server has accepted op::Connect.
  if (state_ == NetworkClientState::ConnectingToMasterServer && !connectSent_ && link_->IsConnected()) {
    connectSent_ = true;
    Notify(connection_, [](IConnectionCallbacks& c) { c.OnConnected(); });
    Send(op::Connect{settings_.appIdRealtime, settings_.appVersion, auth_.userId, nickName_});
  }
  // The state is still Joining here, so the block above does not apply. The connect is sent
  // without telling the application.
  if (redirectJoin_ && !connectSent_ && link_->IsConnected()) {
    connectSent_ = true;
    Send(op::Connect{settings_.appIdRealtime, settings_.appVersion, auth_.userId, nickName_});
  }
  ProcessIncoming();
  if (redirect_) FollowRedirect();
  if (disconnectPending_) return;  // a callback asked to disconnect: reported next frame
  // Everything that arrived before the link closed has been handled by now.
  if (link_ && queueRunning_ && link_->State() == LinkState::Disconnected && !rejoin_) {
    // The link's own Disconnect event (or the server's) named the cause; a link that just went
    // away lost the server.
    const DisconnectCause cause = serverCause_ != DisconnectCause::None ? serverCause_ : DisconnectCause::ClientTimeout;
    // Only the two timeouts count as a lost connection. Any other cause was a decision by one
    // side, so it ends the session without a rejoin.
    const bool lost = cause == DisconnectCause::ClientTimeout || cause == DisconnectCause::ServerTimeout;
    // Without a token the server keeps no place, and rejoinSeconds of 0 switches rejoining off.
    // Both cases go on to FinishDisconnect.
    if (lost && room_ && !rejoinToken_.empty() && settings_.rejoinSeconds > 0 && !offline_ &&
        state_ != NetworkClientState::Leaving) {
      StartRejoin(cause);
      return;
    }
    Log(engine::LogLevel::Warning, fmt::format("Disconnected from the room service: {}", DisconnectCauseName(cause)));
    FinishDisconnect(cause);
    return;
  }
  if (link_ && connectSent_ && !offline_ && IsConnectedAndReady() && Now() - lastPingSent_ >= kPingInterval) SendPing();
  // Tells the server how many room messages have arrived, at most every 0.25 s and only if the
  // count changed. The send stands last in the condition, so roomAcked_ moves only when it
  // succeeded and a failed one is tried again.
  if (room_ && !rejoin_ && !rejoinToken_.empty() && roomReceived_ != roomAcked_ && Now() - lastAck_ >= kAckInterval &&
      Send(op::Acknowledge{roomReceived_})) {
    roomAcked_ = roomReceived_;
    lastAck_ = Now();
  }
}

// ---- rejoining after a lost connection

void RoomClient::StartRejoin(DisconnectCause cause) {
  Log(engine::LogLevel::Warning,
      fmt::format("Lost the connection in room \"{}\" ({}); taking the place back for up to {:g} s", room_->Name(),
                  DisconnectCauseName(cause), settings_.rejoinSeconds));
  // The room, players, views and kept operations are left as they are, so the game can continue
  // while the tries run.
  rejoin_ = std::make_unique<Rejoin>();
  rejoin_->since = Now();
  rejoin_->cause = cause;
  // Due at once, so the first try is made in the next dispatch.
  rejoin_->nextTry = Now();
  link_.reset();
  state_ = NetworkClientState::Reconnecting;
  Notify(connection_, [](IConnectionCallbacks& c) { c.OnReconnecting(); });
}

void RoomClient::ServiceRejoin() {
  Rejoin& r = *rejoin_;
  const double now = Now();
  // Checked before anything else, so the window also ends a try whose link is still connecting or
  // waiting for its answer.
  if (now - r.since >= settings_.rejoinSeconds) {
    Log(engine::LogLevel::Warning, fmt::format("Could not take the place back within {:g} s", settings_.rejoinSeconds));
    FinishDisconnect(r.cause);
    return;
  }
  // Everything the last try's link delivered (its refusal, say) has been handled by now.
  if (link_ && link_->State() == LinkState::Disconnected) {
    std::vector<uint8_t> rest;
    // Takes one message per dispatch and returns. Handle may reset rejoin_ when the message is a
    // refusal, and r would then refer to a destroyed object.
    if (link_->Poll(rest)) {
      if (Decoded<ServerEvent> d = DecodeEvent(rest, kServerEventLimits); d.ok()) Handle(*d.value);
      return;
    }
    link_.reset();
  }
  // One try at a time: a link still under way is left to finish, even when nextTry has passed.
  if (link_ || now < r.nextTry) return;
  std::string error;
  link_ = ConnectLink(linkAddress_, linkRegion_, &error);
  // Every link needs a handshake of its own. The cause is cleared as well, so that one left by the
  // previous link is not taken for this one's.
  r.connectSent = r.rejoinSent = false;
  serverCause_ = DisconnectCause::None;
  // Tries at 0 and 0.25 s, then every half second: a link that comes back is used within half
  // a second, and a try costs the server one handshake.
  r.nextTry = now + std::min(0.5, 0.25 * double(1 << std::min(r.attempts, 1)));
  // Raised after the delay above was worked out: the first try has attempts 0 and waits 0.25 * 1 =
  // 0.25 s, later ones wait 0.25 * 2 = 0.5 s.
  r.attempts++;
  if (!link_) Log(engine::LogLevel::Warning, fmt::format("Reconnecting failed: {}", error));
}

// Called when the server refuses the place. The connection itself works, so the client ends up as
// after a normal leave, with OnLeftRoom and no OnDisconnected.
void RoomClient::GiveUpRejoin(ErrorCode code, const std::string& message) {
  Log(engine::LogLevel::Warning,
      fmt::format("Taking the place back was refused ({}): {}", ErrorCodeName(code), message));
  rejoin_.reset();
  state_ = NetworkClientState::ConnectedToMasterServer;
  LeaveRoomLocally();
  Notify(matchmaking_, [](IMatchmakingCallbacks& c) { c.OnLeftRoom(); });
}

void RoomClient::ProcessIncoming() {
  std::vector<uint8_t> bytes;
  // Each message is handled before the next is taken, so that a pause asked for by a callback
  // (LoadLevel) leaves the rest waiting.
  while (queueRunning_ && link_ && !disconnectPending_ && link_->Poll(bytes)) {
    stats_.messagesIn++;
    // Read before the next Poll, as it describes the message just taken.
    const bool reliable = link_->LastPolledReliable();
    Decoded<ServerEvent> d = DecodeEvent(bytes, kServerEventLimits);
    // A message that cannot be decoded costs only itself: it is logged and the loop goes on. It is
    // not added to roomReceived_ either.
    if (!d.ok()) {
      Log(engine::LogLevel::Error,
          fmt::format("Dropped a message from the room service that does not decode: {}", d.error.message));
      continue;
    }
    // This count goes out in acknowledgements and with RejoinRoom, so it must match what the
    // server counts as sent. Unreliable messages may get lost on the way and are therefore left
    // out.
    if (reliable && room_ && !rejoinToken_.empty() && IsRoomTraffic(*d.value)) roomReceived_++;
    Handle(*d.value);
  }
}

void RoomClient::Handle(const ServerEvent& event) {
  // Branches on the event's type at compile time. The branches change the client's data first and
  // call Notify afterwards, so targets see the new state. An event type without a branch is
  // ignored.
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ev::ConnectedToMaster>) {
          if (redirectJoin_) {
            // Connected to the room's server, in the middle of joining: take the seat.
            Send(*redirectJoin_);
            // Cleared once used, so a later greeting is handled as an ordinary one.
            redirectJoin_.reset();
            return;
          }
          if (rejoin_) {
            // The second half of a rejoin, sent once per link. Actor number and token name the
            // place, and roomReceived_ tells the server which messages arrived here.
            if (!rejoin_->rejoinSent && room_) {
              rejoin_->rejoinSent = true;
              Send(op::RejoinRoom{room_->Name(), localActor_, rejoinToken_, roomReceived_});
            }
            return;
          }
          confirmedUserId_ = e.userId;
          standIn_->userId_ = e.userId;
          state_ = NetworkClientState::ConnectedToMasterServer;
          // Asks at once, so ServerTime() gets a value after one round trip and not after a whole
          // ping interval.
          if (!offline_) SendPing();
          Notify(connection_, [](IConnectionCallbacks& c) { c.OnConnectedToMaster(); });
        } else if constexpr (std::is_same_v<T, ev::LobbyJoined>) {
          state_ = NetworkClientState::JoinedLobby;
          Notify(lobby_, [](ILobbyCallbacks& c) { c.OnJoinedLobby(); });
        } else if constexpr (std::is_same_v<T, ev::LobbyLeft>) {
          // The answer can come after a room join has begun. The state is then Joining and must
          // stay so.
          if (state_ == NetworkClientState::JoinedLobby || state_ == NetworkClientState::JoiningLobby)
            state_ = NetworkClientState::ConnectedToMasterServer;
          roomList_.clear();
          Notify(lobby_, [](ILobbyCallbacks& c) { c.OnLeftLobby(); });
        } else if constexpr (std::is_same_v<T, ev::RoomListUpdate>) {
          std::vector<RoomInfo> changed;
          // A full list replaces what is known, while a partial one is merged by name below.
          // Targets receive just the entries named in this message.
          if (e.fullList) roomList_.clear();
          for (const RoomListEntry& r : e.changed) {
            RoomInfo info{r.name, r.playerCount, r.maxPlayers, r.isOpen, r.isVisible, r.properties, false};
            auto it =
                std::find_if(roomList_.begin(), roomList_.end(), [&](const RoomInfo& x) { return x.name == r.name; });
            if (it != roomList_.end())
              *it = info;
            else
              roomList_.push_back(info);
            changed.push_back(std::move(info));
          }
          for (const std::string& name : e.removed) {
            auto it =
                std::find_if(roomList_.begin(), roomList_.end(), [&](const RoomInfo& x) { return x.name == name; });
            // A removed room that was not in the list is still reported, with nothing but its name
            // filled in.
            RoomInfo gone;
            gone.name = name;
            if (it != roomList_.end()) gone = *it;
            gone.removedFromList = true;
            if (it != roomList_.end()) roomList_.erase(it);
            changed.push_back(std::move(gone));
          }
          std::sort(roomList_.begin(), roomList_.end(),
                    [](const RoomInfo& a, const RoomInfo& b) { return a.name < b.name; });
          Notify(lobby_, [changed](ILobbyCallbacks& c) { c.OnRoomListUpdate(changed); });
        } else if constexpr (std::is_same_v<T, ev::JoinedRoom>) {
          // Destroys the players of the previous room, so pointers kept from there end here.
          players_.clear();
          pendingProps_.clear();
          destroyedSceneObjects_.clear();
          localActor_ = e.localActor;
          rejoinToken_ = e.rejoinToken;
          // Both sides count from the join, so the message and operation counters start again at 0
          // with the new token.
          roomReceived_ = roomAcked_ = 0;
          opsSent_ = 0;
          keptOps_.clear();
          keptOpsBytes_ = 0;
          room_ = std::make_unique<Room>(*this, e);
          // MakePlayer creates the owned object and the map gets the pointer. Player numbers come
          // from the server and are the keys used everywhere else.
          for (const PlayerInfo& info : e.players)
            room_->players_[info.actorNumber] = MakePlayer(info, info.actorNumber == e.localActor);
          state_ = NetworkClientState::Joined;
          if (e.created) Notify(matchmaking_, [](IMatchmakingCallbacks& c) { c.OnCreatedRoom(); });
          Notify(matchmaking_, [](IMatchmakingCallbacks& c) { c.OnJoinedRoom(); });
        } else if constexpr (std::is_same_v<T, ev::LeftRoom>) {
          LeaveRoomLocally();
          state_ = NetworkClientState::ConnectedToMasterServer;
          Notify(matchmaking_, [](IMatchmakingCallbacks& c) { c.OnLeftRoom(); });
        } else if constexpr (std::is_same_v<T, ev::CreateRoomFailed>) {
          if (state_ == NetworkClientState::Joining) state_ = stateBeforeJoin_;
          Log(engine::LogLevel::Warning,
              fmt::format("Creating a room failed ({}): {}", ErrorCodeName(e.code), e.message));
          Notify(matchmaking_, [e](IMatchmakingCallbacks& c) { c.OnCreateRoomFailed(e.code, e.message); });
        } else if constexpr (std::is_same_v<T, ev::RoomRedirect>) {
          // Only stored, because this runs inside the loop that polls link_. Dispatch follows it
          // afterwards. A redirect that arrives when no join is waiting is dropped.
          if (state_ == NetworkClientState::Joining) redirect_ = e;
        } else if constexpr (std::is_same_v<T, ev::Rejoined>) {
          // An answer that fits no rejoin in progress, or names another actor, is ignored.
          if (!rejoin_ || !room_ || e.localActor != localActor_) return;
          rejoin_.reset();
          state_ = NetworkClientState::Joined;
          rejoinToken_ = e.rejoinToken;
          // Counting goes on from the number the server names, which keeps both sides in step
          // while it sends the missed messages again.
          roomReceived_ = roomAcked_ = e.replayFrom;
          // The operations the server did not get go again, in order.
          const int64_t firstKept = opsSent_ - static_cast<int64_t>(keptOps_.size());
          // With 100 operations sent and 30 kept, the oldest kept one is number 70. If the server
          // got 60, numbers 60 to 69 are no longer here, so 10 are reported as gone.
          if (e.operationsReceived < firstKept)
            Log(engine::LogLevel::Warning, fmt::format("{} room operations made before the lost connection are gone",
                                                       firstKept - e.operationsReceived));
          // With 90 of those 100 received, numbers 90 to 99 go again, which are entries 20 to 29
          // of keptOps_. They bypass Send, which would number and keep them a second time.
          for (int64_t i = std::max(firstKept, e.operationsReceived); i < opsSent_; ++i)
            link_->Send(keptOps_[static_cast<std::size_t>(i - firstKept)], true);
          if (!offline_) SendPing();
          Log(engine::LogLevel::Info, fmt::format("Took the place back in room \"{}\"", room_->Name()));
          Notify(matchmaking_, [](IMatchmakingCallbacks& c) { c.OnRejoinedRoom(); });
        } else if constexpr (std::is_same_v<T, ev::PlayerActive>) {
          if (!room_) return;
          Player* p = room_->GetPlayer(e.actorNumber);
          if (!p || !p->inactive_) return;
          p->inactive_ = false;
          Notify(inRoom_, [p](IInRoomCallbacks& c) { c.OnPlayerActivityChanged(p); });
        } else if constexpr (std::is_same_v<T, ev::JoinRoomFailed>) {
          // The same event answers a refused rejoin, where the room is still held and has to be
          // cleaned up.
          if (rejoin_) return GiveUpRejoin(e.code, e.message);
          if (state_ == NetworkClientState::Joining) state_ = stateBeforeJoin_;
          Log(engine::LogLevel::Warning,
              fmt::format("Joining a room failed ({}): {}", ErrorCodeName(e.code), e.message));
          Notify(matchmaking_, [e](IMatchmakingCallbacks& c) { c.OnJoinRoomFailed(e.code, e.message); });
        } else if constexpr (std::is_same_v<T, ev::JoinRandomFailed>) {
          if (state_ == NetworkClientState::Joining) state_ = stateBeforeJoin_;
          Notify(matchmaking_, [e](IMatchmakingCallbacks& c) { c.OnJoinRandomFailed(e.code, e.message); });
        } else if constexpr (std::is_same_v<T, ev::PlayerEntered>) {
          // A player already known is left alone, so existing pointers stay valid and no second
          // callback is raised.
          if (!room_ || room_->GetPlayer(e.player.actorNumber)) return;
          Player* p = MakePlayer(e.player, false);
          room_->players_[p->actor_] = p;
          Notify(inRoom_, [p](IInRoomCallbacks& c) { c.OnPlayerEnteredRoom(p); });
        } else if constexpr (std::is_same_v<T, ev::PlayerInactive>) {
          if (!room_) return;
          Player* p = room_->GetPlayer(e.actorNumber);
          if (!p || p->inactive_) return;
          p->inactive_ = true;
          Notify(inRoom_, [p](IInRoomCallbacks& c) { c.OnPlayerActivityChanged(p); });
        } else if constexpr (std::is_same_v<T, ev::PlayerLeft>) {
          if (!room_) return;
          Player* p = room_->GetPlayer(e.actorNumber);
          if (!p) return;
          room_->players_.erase(e.actorNumber);
          // Makes later property calls on this player fail. The object itself stays alive in
          // players_, so the callbacks below can still use it.
          p->inRoom_ = false;
          // The server names the active player with the lowest actor number as the new master;
          // take that at once so that the callbacks below already see it.
          Player* newMaster = nullptr;
          if (room_->master_ == e.actorNumber) {
            room_->master_ = 0;
            // Relies on the map's order by actor number: the first active player found is the
            // lowest. With 1 leaving, 2 inactive and 3 and 4 active, the new master is 3.
            for (const auto& [n, q] : room_->players_)
              if (!q->inactive_) {
                room_->master_ = n;
                newMaster = q;
                break;
              }
          }
          if (room_->options_.cleanupCacheOnLeave) {
            // Collected first, because DestroyViewsOf removes entries from views_, which the loop
            // is walking. Room objects have owner 0 and are not picked.
            std::vector<engine::GameObject*> doomed;
            for (const auto& [id, view] : views_)
              if (view->instantiated_ && view->owner_ == e.actorNumber)
                if (engine::GameObject* g = view->instanceRoot_.get()) doomed.push_back(g);
            // An object with several views is listed once for each, so those already being
            // destroyed are passed over.
            for (engine::GameObject* g : doomed)
              if (!g->destroyRequested()) DestroyViewsOf(*g);
          }
          // Done before the callbacks, so the records for late joiners go out ahead of anything a
          // target sends.
          if (newMaster && newMaster->IsLocal()) RecordSceneDestructions();
          Notify(inRoom_, [p](IInRoomCallbacks& c) { c.OnPlayerLeftRoom(p); });
          if (newMaster) Notify(inRoom_, [newMaster](IInRoomCallbacks& c) { c.OnMasterClientSwitched(newMaster); });
        } else if constexpr (std::is_same_v<T, ev::MasterSwitched>) {
          // After a master leaves, PlayerLeft has already made the switch, so the server's message
          // repeats it and must not raise the callback twice.
          if (!room_ || e.newMaster == 0 || e.newMaster == room_->master_) return;
          room_->master_ = e.newMaster;
          if (e.newMaster == localActor_) RecordSceneDestructions();
          if (Player* p = room_->GetPlayer(e.newMaster))
            Notify(inRoom_, [p](IInRoomCallbacks& c) { c.OnMasterClientSwitched(p); });
        } else if constexpr (std::is_same_v<T, ev::PropertiesChanged>) {
          if (!room_) return;
          // The client's own update came back, so it is no longer pending. Equal updates are
          // settled oldest first, which is the order they were sent in.
          if (e.sender == localActor_) {
            auto it = std::find_if(pendingProps_.begin(), pendingProps_.end(), [&](const PendingProps& p) {
              return p.target == e.targetActor && p.properties == e.changed;
            });
            if (it != pendingProps_.end()) pendingProps_.erase(it);
          }
          Hashtable* target = nullptr;
          Player* player = nullptr;
          if (e.targetActor == 0) {
            target = &room_->properties_;
            if (e.isOpen) room_->options_.isOpen = *e.isOpen;
            if (e.isVisible) room_->options_.isVisible = *e.isVisible;
          } else if ((player = room_->GetPlayer(e.targetActor))) {
            target = &player->properties_;
          }
          if (!target) return;
          for (const auto& [k, v] : e.changed) {
            // A null value means that the key was removed, so it is erased and not stored.
            if (v.isNull())
              target->Erase(k);
            else
              target->Set(k, v);
          }
          const Hashtable changed = e.changed;
          // A change that touches only isOpen or isVisible carries no properties and raises no
          // callback for the room. For a player the callback comes in any case.
          if (player)
            Notify(inRoom_, [player, changed](IInRoomCallbacks& c) { c.OnPlayerPropertiesUpdate(player, changed); });
          else if (!changed.empty())
            Notify(inRoom_, [changed](IInRoomCallbacks& c) { c.OnRoomPropertiesUpdate(changed); });
        } else if constexpr (std::is_same_v<T, ev::PropertiesRefused>) {
          // The refused update: the oldest pending one for that target whose expected keys are
          // the keys the server reports (a limit refusal reports none).
          auto it = std::find_if(pendingProps_.begin(), pendingProps_.end(), [&](const PendingProps& p) {
            if (p.target != e.targetActor) return false;
            // The server named no keys, so the oldest pending update for this target is taken as
            // the refused one.
            if (e.current.empty()) return true;
            if (p.expected.size() != e.current.size()) return false;
            for (const auto& [k, v] : e.current)
              if (!p.expected.Contains(k)) return false;
            return true;
          });
          // Only an addition that failed on a changed value is worth another try. Other refusals
          // are logged and forgotten.
          if (it == pendingProps_.end() || !it->addInt || e.code != ErrorCode::ExpectedValueMismatch) {
            Log(engine::LogLevel::Warning,
                fmt::format("Property update refused ({}): {}", ErrorCodeName(e.code), e.message));
            if (it != pendingProps_.end()) pendingProps_.erase(it);
            return;
          }
          PendingProps retry = std::move(*it);
          pendingProps_.erase(it);
          const Value* cur = e.current.Find(retry.key);
          // Adding makes no sense if the key now holds something other than an int. The counter is
          // raised only when that test passes, since || stops at the first true part.
          if ((cur && !cur->isNull() && !cur->isInt()) || ++retry.attempts > kMaxPropertyRetries) {
            Log(engine::LogLevel::Warning, fmt::format("Adding {} to {} gave up after {} attempts", retry.delta,
                                                       retry.key.ToString(), retry.attempts));
            return;
          }
          // A key that is missing or null counts as 0, and null is expected again, as in
          // AddToIntProperty.
          const bool absent = !cur || cur->isNull();
          const int base = absent ? 0 : cur->asInt();
          retry.properties = Hashtable{{retry.key, Value::Int(base + retry.delta)}};
          retry.expected = Hashtable{{retry.key, absent ? Value() : *cur}};
          // Goes to the end of the list like a new update, with the value just reported as its
          // expectation, and is forgotten if it cannot be sent.
          if (Send(op::SetProperties{retry.target, retry.properties, retry.expected, std::nullopt, std::nullopt}))
            pendingProps_.push_back(std::move(retry));
        } else if constexpr (std::is_same_v<T, ev::Event>) {
          HandleGameEvent(e);
        } else if constexpr (std::is_same_v<T, ev::Error>) {
          Log(engine::LogLevel::Warning, fmt::format("Room service error ({}): {}", ErrorCodeName(e.code), e.message));
          if (e.opKind == static_cast<int32_t>(OpKind::Connect) &&
              state_ == NetworkClientState::ConnectingToMasterServer) {
            // Closing the link is enough here: Dispatch finds it closed and ends the connection
            // with this cause.
            serverCause_ = DisconnectCause::InvalidData;
            if (link_) link_->Disconnect();
          } else if (e.opKind == static_cast<int32_t>(OpKind::JoinLobby) &&
                     state_ == NetworkClientState::JoiningLobby) {
            state_ = NetworkClientState::ConnectedToMasterServer;
          } else if (e.opKind == static_cast<int32_t>(OpKind::LeaveRoom) && state_ == NetworkClientState::Leaving) {
            // The server refused the leave, so the client is still in its room.
            state_ = room_ ? NetworkClientState::Joined : NetworkClientState::ConnectedToMasterServer;
          }
        } else if constexpr (std::is_same_v<T, ev::Pong>) {
          const double rtt = std::max(0.0, Now() - e.clientTime);
          // Rounds to whole milliseconds: 0.0346 s gives 34.6 + 0.5 = 35.1, cut to 35.
          pingMs_ = static_cast<int>(rtt * 1000.0 + 0.5);
          // Assumes that both directions take equally long, so the server's time is rtt / 2 old on
          // arrival. With serverTime 50, rtt 0.1 and a local clock of 20, the offset is 50.05 - 20
          // = 30.05.
          serverOffset_ = e.serverTime + rtt / 2 - Now();
          haveServerTime_ = true;
        } else if constexpr (std::is_same_v<T, ev::Disconnect>) {
          // Kept until the link has closed; Dispatch then uses it instead of assuming a timeout.
          serverCause_ = e.cause;
          Log(engine::LogLevel::Warning, fmt::format("The connection to the room service ended ({}): {}",
                                                     DisconnectCauseName(e.cause), e.message));
        }
      },
      event);
}

// Drops everything that belongs to the room without sending, raising callbacks or changing state_.
// Callers do those parts, and they differ between leaving, losing the connection and switching
// offline mode off.
void RoomClient::LeaveRoomLocally() {
  // Objects created over the network end with the room; scene objects stay.
  std::vector<engine::GameObject*> doomed;
  for (const auto& [id, view] : views_)
    if (view->instantiated_)
      if (engine::GameObject* g = view->instanceRoot_.get()) doomed.push_back(g);
  // Runs after the walk over views_, which DestroyViewsOf changes. The check skips an object
  // listed several times because it has several views.
  for (engine::GameObject* g : doomed)
    if (!g->destroyRequested()) DestroyViewsOf(*g);
  // Game code may still hold these players; the flag makes their property calls fail from now on.
  if (room_)
    for (auto& [n, p] : room_->players_) p->inRoom_ = false;
  room_.reset();
  pendingProps_.clear();
  destroyedSceneObjects_.clear();
  // Without a token, Send stops numbering and keeping operations.
  rejoinToken_.clear();
  keptOps_.clear();
  keptOpsBytes_ = 0;
}

// ---- network views

void RoomClient::RegisterView(NetworkView& view) {
  // Id 0 means that no id has been given yet; such a view cannot be reached by messages.
  if (view.viewId_ == 0) return;
  // emplace does not replace an existing entry, so the first view keeps the id and registering it
  // again is harmless.
  auto [it, inserted] = views_.emplace(view.viewId_, &view);
  if (!inserted && it->second != &view)
    Log(engine::LogLevel::Error,
        fmt::format("Network view id {} is used twice (\"{}\" and \"{}\"); the second is ignored", view.viewId_,
                    it->second->gameObject().name(), view.gameObject().name()));
}

void RoomClient::UnregisterView(NetworkView& view) {
  auto it = views_.find(view.viewId_);
  // The pointer is compared because a view refused for a double id carries the same number, and
  // must not remove the one that is registered.
  if (it != views_.end() && it->second == &view) views_.erase(it);
}

NetworkView* RoomClient::FindView(int viewId) const {
  auto it = views_.find(viewId);
  return it == views_.end() ? nullptr : it->second;
}

void RoomClient::DestroyViewsOf(engine::GameObject& root) {
  // Taken out of the map now, so messages handled from here on no longer find these views,
  // whenever the engine removes the objects themselves.
  for (NetworkView* v : root.GetComponentsInChildren<NetworkView>(true)) UnregisterView(*v);
  engine::Object::Destroy(&root);
}

void RoomClient::DiscardUnawoken(engine::GameObject* root) {
  // Deactivated before the build scope closes, so it is never awoken: none of the template's
  // components runs a hook, OnDestroy included.
  if (root) root->SetActive(false);
  // Closes the caller's BeginBuild, so it has to run even when root is null.
  world_.EndBuild();
  if (root) engine::Object::Destroy(root);
}

// Gives out ids from the local actor's own range, so clients need not agree with each other. If
// kViewIdsPerActor were 1000, actor 2 would get 2001 to 2999. Returns 0 when every id is in use.
int RoomClient::AllocateViewId(const std::vector<int>& taken) {
  const int base = localActor_ * kViewIdsPerActor;
  for (int i = 0; i < kViewIdsPerActor - 1; ++i) {
    // Goes round from the last serial used: with 1000 per actor, 998 is followed by 999 and that
    // by 1, so 0 does not occur. A freed id is therefore not handed out again right away.
    lastViewSerial_ = lastViewSerial_ % (kViewIdsPerActor - 1) + 1;
    const int id = base + lastViewSerial_;
    // taken holds the ids already picked for the same object, whose views are not in views_ yet.
    if (!views_.count(id) && std::find(taken.begin(), taken.end(), id) == taken.end()) return id;
  }
  return 0;
}

// Creates the object here and announces it to the others. On failure it returns null and has sent
// nothing. HandleInstantiate is the receiving side and has to assign the same fields in the same
// order.
engine::GameObject* RoomClient::Instantiate(std::string_view templateName, Vector3 position, Quaternion rotation,
                                            int group, const Value& data, bool roomObject) {
  if (!InRoom()) {
    Log(engine::LogLevel::Error,
        fmt::format("Failed to instantiate \"{}\": the client is not in a room", templateName));
    return nullptr;
  }
  if (roomObject && !IsMasterClient()) {
    Log(engine::LogLevel::Error,
        fmt::format("Failed to instantiate room object \"{}\": only the master client creates room objects",
                    templateName));
    return nullptr;
  }
  if (!world_.templates().Has(templateName)) {
    Log(engine::LogLevel::Error, fmt::format("Failed to instantiate \"{}\": no such template", templateName));
    return nullptr;
  }
  engine::WorldScope scope(world_);
  // Build without awaking, so that the views have their ids (and the other clients have the
  // creation, ahead of anything the new object's Awake sends) before any component runs.
  world_.BeginBuild();
  engine::GameObject* root = world_.templates().Instantiate(templateName, position, rotation);
  std::vector<NetworkView*> views =
      root ? root->GetComponentsInChildren<NetworkView>(true) : std::vector<NetworkView*>{};
  IntArray ids;
  std::vector<int> taken;
  // Stops at the first id that cannot be had. The counts then differ, and the check below discards
  // the whole object.
  for (std::size_t i = 0; i < views.size(); ++i) {
    const int id = AllocateViewId(taken);
    if (id == 0) break;
    taken.push_back(id);
    ids.push_back(id);
  }
  if (views.empty() || ids.size() != views.size()) {
    Log(engine::LogLevel::Error,
        views.empty() ? fmt::format("Failed to instantiate \"{}\": the template has no network view", templateName)
                      : fmt::format("Failed to instantiate \"{}\": no free network view ids", templateName));
    DiscardUnawoken(root);
    return nullptr;
  }
  for (std::size_t i = 0; i < views.size(); ++i) {
    NetworkView& v = *views[i];
    v.viewId_ = ids[i];
    // Owner 0 marks a room object: it belongs to no player and stays when its creator leaves.
    v.owner_ = roomObject ? 0 : localActor_;
    v.creator_ = localActor_;
    v.instantiated_ = true;
    v.sceneView_ = false;
    v.templateName_ = std::string(templateName);
    v.data_ = data;
    v.group_ = group;
    v.instanceRoot_ = root;
  }
  // HandleInstantiate reads these values by position: name, position, rotation, group, data, ids,
  // room flag. A change of order must be made on both sides.
  ValueArray msg{Value(std::string(templateName)),
                 Value(position),
                 Value(rotation),
                 Value::Int(group),
                 data,
                 Value(ids),
                 Value(roomObject),
                 Value(ServerTime())};
  // Cached so that players who join later create the object as well. The first id is the cache
  // key, under which Destroy takes the entry out again.
  Send(op::RaiseEvent{kEvInstantiate,
                      Value(std::move(msg)),
                      ReceiverGroup::Others,
                      {},
                      roomObject ? EventCaching::AddToRoomCacheGlobal : EventCaching::AddToRoomCache,
                      ids[0]});
  // The components awake here, with their ids set and the creation already sent.
  world_.EndBuild();
  return root;
}

// Allowed for the object's controller and the master client. Outside a room there is nobody to
// tell, so the object is simply destroyed here.
void RoomClient::Destroy(engine::GameObject* object) {
  if (!object) return;
  NetworkView* view = object->GetComponent<NetworkView>();
  if (!view) {
    Log(engine::LogLevel::Error,
        fmt::format("Failed to network-destroy \"{}\": it has no network view", object->name()));
    return;
  }
  if (!InRoom()) {
    DestroyViewsOf(*object);
    return;
  }
  if (!view->IsMine() && !IsMasterClient()) {
    Log(engine::LogLevel::Error,
        fmt::format(
            "Failed to network-destroy \"{}\" (view {}): this client is neither its controller nor the master client",
            object->name(), view->ViewID()));
    return;
  }
  std::vector<NetworkView*> views = object->GetComponentsInChildren<NetworkView>(true);
  IntArray ids;
  for (NetworkView* v : views)
    if (v->viewId_ != 0) ids.push_back(v->viewId_);
  if (!ids.empty()) {
    // The id of the object's own view comes first, since Instantiate cached the creation under the
    // first id. The first child's id stands in when that view has none.
    const int key = view->viewId_ != 0 ? view->viewId_ : ids[0];
    // One message does two things: the others destroy the object, and the cached creation under
    // this key is removed, so late joiners do not create it.
    Send(op::RaiseEvent{
        kEvDestroy, Value(IntArray(ids)), ReceiverGroup::Others, {}, EventCaching::RemoveFromRoomCache, key});
    // Buffered remote calls are cached under the id of their own view, so the child views' entries
    // need removing too. An empty target list means that no one receives these.
    for (int id : ids)
      if (id != key)
        Send(
            op::RaiseEvent{kEvRemoveCache, Value(), ReceiverGroup::Targets, {}, EventCaching::RemoveFromRoomCache, id});
    // A scene object exists on a late joiner from its scene: it learns of the destruction from
    // the cache.
    if (view->sceneView_) {
      // The others get this in addition to the first message. Their views are gone by then, and
      // HandleDestroy ignores an id it cannot find.
      Send(op::RaiseEvent{
          kEvDestroy, Value(IntArray(ids)), ReceiverGroup::Others, {}, EventCaching::AddToRoomCacheGlobal, key});
      // Remembered because the record counts only while its sender is master; the next master
      // sends it again.
      destroyedSceneObjects_[key] = ids;
    }
  }
  DestroyViewsOf(*object);
}

// ---- remote calls

const char* RpcTargetName(RpcTarget target) {
  switch (target) {
    case RpcTarget::All: return "All";
    case RpcTarget::Others: return "Others";
    case RpcTarget::MasterClient: return "MasterClient";
    case RpcTarget::AllBuffered: return "AllBuffered";
    case RpcTarget::AllViaServer: return "AllViaServer";
    case RpcTarget::OthersBuffered: return "OthersBuffered";
    case RpcTarget::AllBufferedViaServer: return "AllBufferedViaServer";
  }
  return "?";
}

// Decides two things separately: whether the call runs here at once and whether it is sent. Some
// targets need both.
void RoomClient::SendRpc(NetworkView& view, std::string_view method, RpcTarget target, Player* targetPlayer,
                         ValueArray args, bool toPlayer) {
  if (!InRoom()) {
    Log(engine::LogLevel::Error, fmt::format("Remote call \"{}\" not sent: the client is not in a room", method));
    return;
  }
  if (view.viewId_ == 0) {
    Log(engine::LogLevel::Error,
        fmt::format("Remote call \"{}\" not sent: \"{}\" has no network view id", method, view.gameObject().name()));
    return;
  }
  // Taken once, so the local run and the receivers are given the same send time.
  const double now = ServerTime();
  bool runLocal = false;
  bool send = true;
  op::RaiseEvent e;
  e.code = kEvRpc;
  // Buffered calls are stored under the view's id, which lets Destroy remove them with the view.
  e.cacheKey = view.viewId_;
  const EventCaching buffered = view.IsRoomView() ? EventCaching::AddToRoomCacheGlobal : EventCaching::AddToRoomCache;
  // A separate flag, so a null player is reported as an error and does not turn into a call to the
  // default target.
  if (toPlayer) {
    if (!targetPlayer) {
      Log(engine::LogLevel::Error, fmt::format("Remote call \"{}\" not sent: no target player", method));
      return;
    }
    if (targetPlayer->IsLocal()) {
      runLocal = true;
      send = false;
    } else {
      e.receivers = ReceiverGroup::Targets;
      e.targetActors = {targetPlayer->ActorNumber()};
    }
  } else {
    switch (target) {
      // The caller runs the call at once and the server leaves it out, so it can see its own call
      // earlier than calls of others that were sent before it.
      case RpcTarget::All:
        runLocal = true;
        e.receivers = ReceiverGroup::Others;
        break;
      case RpcTarget::AllBuffered:
        runLocal = true;
        e.receivers = ReceiverGroup::Others;
        e.caching = buffered;
        break;
      case RpcTarget::Others: e.receivers = ReceiverGroup::Others; break;
      case RpcTarget::OthersBuffered:
        e.receivers = ReceiverGroup::Others;
        e.caching = buffered;
        break;
      // The caller gets its own call back from the server like everyone else, at the price of a
      // round trip.
      case RpcTarget::AllViaServer: e.receivers = ReceiverGroup::All; break;
      case RpcTarget::AllBufferedViaServer:
        e.receivers = ReceiverGroup::All;
        e.caching = buffered;
        break;
      case RpcTarget::MasterClient:
        // The master's own call needs no round trip and runs directly.
        if (IsMasterClient()) {
          runLocal = true;
          send = false;
        } else {
          e.receivers = ReceiverGroup::MasterClient;
        }
        break;
    }
  }
  const std::string name(method);
  stats_.rpcsSent++;
  // Sent before the local run, so that calls made by the local run reach the others after this one.
  if (send) {
    // HandleRpc reads these by position: view id, method name, arguments, send time.
    e.data = Value(ValueArray{Value::Int(view.viewId_), Value(name), Value(args), Value(now)});
    Send(e);
  }
  if (runLocal) ExecuteRpc(view, name, args, localActor_, now);
}

// Runs the call on every component of the object that has a matching method, for local calls and
// received ones alike.
void RoomClient::ExecuteRpc(NetworkView& view, const std::string& method, const ValueArray& args, ActorNumber sender,
                            double sentTime) {
  RpcInfo info;
  // Null when the sender is no longer in the room, which can happen with a buffered call, so
  // receivers have to check it.
  info.sender = GetPlayer(sender);
  info.sentServerTime = sentTime;
  info.view = &view;
  info.client = this;
  // Components may be added or removed by a receiver: walk a snapshot.
  std::vector<engine::Ref<engine::Component>> components;
  for (const auto& c : view.gameObject().components()) components.emplace_back(c.get());
  bool found = false;
  for (const auto& ref : components) {
    engine::Component* c = ref.get();
    // A receiver called earlier in this loop may have removed the component.
    if (!c) continue;
    // The argument count is part of the lookup, so a method of the same name with another number
    // of arguments does not match.
    const RpcMethod* m = FindRpc(c->typeInfo(), method, args.size());
    if (!m) continue;
    // Set before the call is made: a method that refuses its arguments logs that error and is not
    // reported as missing as well.
    found = true;
    std::string error;
    if (!m->invoke(*c, args, info, &error)) {
      stats_.rpcsDropped++;
      Log(engine::LogLevel::Error,
          fmt::format("Remote call \"{}\" on network view {} dropped: {}", method, view.viewId_, error));
    }
  }
  if (!found) {
    stats_.rpcsDropped++;
    Log(engine::LogLevel::Error, fmt::format("Remote call \"{}\" not found on network view {} (\"{}\")", method,
                                             view.viewId_, view.gameObject().name()));
  }
}

// Splits the events of network views from those of the game. Reserved codes without a handler are
// dropped silently, and the rest reach the targets as a copy.
void RoomClient::HandleGameEvent(const ev::Event& e) {
  switch (e.code) {
    case kEvRpc: HandleRpc(e); return;
    case kEvInstantiate: HandleInstantiate(e); return;
    case kEvDestroy: HandleDestroy(e); return;
    case kEvRemoveCache: return;
    default: break;
  }
  if (e.code >= kFirstReservedEventCode) return;
  EventData data{e.code, e.data, e.sender};
  Notify(onEvent_, [data](IOnEventCallback& c) { c.OnEvent(data); });
}

void RoomClient::HandleRpc(const ev::Event& e) {
  stats_.rpcsReceived++;
  const ValueArray* a = e.data.getIf<ValueArray>();
  int32_t viewId = 0;
  std::string method;
  const ValueArray* args = nullptr;
  // The size is tested first, so the indexes after it are valid. The last part also sets args,
  // which points into the event and is good for as long as e is.
  if (!a || a->size() < 3 || !(*a)[0].tryGetInt(viewId) || !(*a)[1].tryGetString(method) ||
      !(args = (*a)[2].getIf<ValueArray>())) {
    stats_.rpcsDropped++;
    Log(engine::LogLevel::Error, fmt::format("Dropped a malformed remote call from actor {}", e.sender));
    return;
  }
  // The time is optional: a message without one gives 0.
  const double sent = a->size() > 3 ? (*a)[3].asDouble(0) : 0.0;
  NetworkView* view = FindView(viewId);
  if (!view) {
    stats_.rpcsDropped++;
    Log(engine::LogLevel::Warning,
        fmt::format("Remote call \"{}\" for network view {}, which does not exist here; dropped", method, viewId));
    return;
  }
  ExecuteRpc(*view, method, *args, e.sender, sent);
}

// Creates the object another client announced. The message is checked completely before anything
// is built, so a bad one leaves no trace in the world.
void RoomClient::HandleInstantiate(const ev::Event& e) {
  const ValueArray* a = e.data.getIf<ValueArray>();
  std::string name;
  Vector3 position;
  Quaternion rotation;
  int32_t group = 0;
  bool roomObject = false;
  const IntArray* ids = nullptr;
  if (!a || a->size() < 7 || !(*a)[0].tryGetString(name) || !(*a)[1].tryGetVector3(position) ||
      !(*a)[2].tryGetQuaternion(rotation) || !(*a)[3].tryGetInt(group) || !(ids = (*a)[5].getIf<IntArray>()) ||
      ids->empty() || !(*a)[6].tryGetBool(roomObject) || e.sender <= 0) {
    Log(engine::LogLevel::Error, fmt::format("Dropped a malformed network instantiation from actor {}", e.sender));
    return;
  }
  // Returns nothing, so each check below can log and leave in a single statement.
  auto drop = [&](const std::string& why) {
    Log(engine::LogLevel::Warning,
        fmt::format("Dropped the network instantiation of \"{}\" from actor {}: {}", name, e.sender, why));
  };
  if (!world_.templates().Has(name)) {
    Log(engine::LogLevel::Error,
        fmt::format("Cannot instantiate \"{}\" for actor {}: no such template", name, e.sender));
    return;
  }
  // Room objects come from the master client; a creation replayed from the cache names the
  // master of its time.
  if (roomObject && !CouldHaveBeenMaster(e.sender))
    return drop(fmt::format("actor {} is not the master client and cannot create room objects", e.sender));
  // Every id from the sender's own range (room objects too: the master allocates from its own),
  // none of them known here, none twice; so never a scene view's id.
  const int64_t first = int64_t{e.sender} * kViewIdsPerActor + 1;
  // Worked out in 64 bits, so a large actor number cannot overflow. With 1000 ids per actor,
  // sender 3 may use 3001 to 3999.
  const int64_t last = int64_t{e.sender} * kViewIdsPerActor + kViewIdsPerActor - 1;
  std::set<int> seen;
  for (int id : *ids) {
    if (id < first || id > last) return drop(fmt::format("view id {} is outside its range {}..{}", id, first, last));
    if (!seen.insert(id).second) return drop(fmt::format("view id {} is named twice", id));
    if (FindView(id)) return drop(fmt::format("view id {} is already in use", id));
  }
  engine::WorldScope scope(world_);
  world_.BeginBuild();
  engine::GameObject* root = world_.templates().Instantiate(name, position, rotation);
  std::vector<NetworkView*> views =
      root ? root->GetComponentsInChildren<NetworkView>(true) : std::vector<NetworkView*>{};
  // Ids are given out by position, so the local template must have as many views as the sender's.
  // Nothing has awoken yet, so the object can still be discarded quietly.
  if (!root || views.size() != ids->size()) {
    DiscardUnawoken(root);
    return drop(fmt::format("the template has {} network views, the message names {}", views.size(), ids->size()));
  }
  // Relies on GetComponentsInChildren returning the views in the same order as at the sender, so
  // that an id means the same view everywhere.
  for (std::size_t i = 0; i < views.size(); ++i) {
    NetworkView& v = *views[i];
    v.viewId_ = (*ids)[i];
    v.owner_ = roomObject ? 0 : e.sender;
    v.creator_ = e.sender;
    v.instantiated_ = true;
    v.sceneView_ = false;
    v.templateName_ = name;
    v.data_ = (*a)[4];
    v.group_ = group;
    v.instanceRoot_ = root;
  }
  // The components awake here, after ids, owner and data are set, just as at the sender.
  world_.EndBuild();
}

bool RoomClient::CouldHaveBeenMaster(ActorNumber actor) const {
  if (!room_ || actor <= 0) return false;
  if (actor == room_->master_) return true;
  // The master is always the active player with the lowest actor number (the creator first,
  // then, whenever the master leaves or goes inactive, the lowest active one), and nobody comes
  // back from inactive. So an active player who is not the master never was, and one who has
  // left or is inactive may have been only if nobody with a lower number is still active.
  const Player* p = GetPlayer(actor);
  if (p && !p->inactive_) return false;
  // With 2 active and 1 and 3 gone, actor 1 is accepted, while actor 3 is refused because 2 is
  // lower and still active.
  for (const auto& [n, q] : room_->players_)
    if (n < actor && !q->inactive_) return false;
  return true;
}

void RoomClient::HandleDestroy(const ev::Event& e) {
  const IntArray* ids = e.data.getIf<IntArray>();
  if (!ids || ids->empty() || !room_) return;
  // The first id stands for the whole object: its view decides who may destroy it.
  NetworkView* view = FindView((*ids)[0]);
  if (!view) return;
  // Only the object's controller (its owner; the master client for room objects and for objects
  // whose owner left or is inactive) or the master client destroys it, and the sender must hold
  // that right now. A destruction replayed from the room's cache whose sender has left since
  // does not count: the master who takes over records the destroyed scene objects again under
  // its own name (RecordSceneDestructions).
  const bool allowed = e.sender > 0 && (e.sender == room_->master_ || e.sender == view->ControllerActorNr());
  if (!allowed) {
    Log(engine::LogLevel::Warning,
        fmt::format(
            "Ignored the destruction of network view {} by actor {}, who neither controls it nor is the master client",
            view->viewId_, e.sender));
    return;
  }
  // Every client keeps this record, because any of them may become master and then has to send it
  // again.
  if (view->sceneView_) destroyedSceneObjects_[view->viewId_] = *ids;
  // An instantiated object goes as a whole, from the root its template made. For a scene view it
  // is the view's own object.
  engine::GameObject* root = view->instantiated_ ? view->instanceRoot_.get() : &view->gameObject();
  DestroyViewsOf(root ? *root : view->gameObject());
}

// Runs when this client becomes master, from PlayerLeft or MasterSwitched. It is needed because
// HandleDestroy accepts a cached destruction only while its sender is the master or the
// controller.
void RoomClient::RecordSceneDestructions() {
  // The previous master's records (and anything else under those keys) go; this master's stand
  // in their place, for players who join from now on.
  for (const auto& [key, ids] : destroyedSceneObjects_) {
    // The removal has to come first: both use the same key, so in the other order it would take
    // out the new record.
    Send(op::RaiseEvent{kEvRemoveCache, Value(), ReceiverGroup::Targets, {}, EventCaching::RemoveFromRoomCache, key});
    Send(op::RaiseEvent{
        kEvDestroy, Value(IntArray(ids)), ReceiverGroup::Others, {}, EventCaching::AddToRoomCacheGlobal, key});
  }
}

// ---- players and room

Player::Player(RoomClient& client, const PlayerInfo& info, bool isLocal)
    : client_(&client),
      actor_(info.actorNumber),
      nickName_(info.nickName),
      userId_(info.userId),
      properties_(info.properties),
      isLocal_(isLocal),
      inactive_(info.isInactive) {}

bool Player::IsMasterClient() const {
  const Room* room = client_->CurrentRoom();
  // Outside a room just the local player in offline mode counts as master, in line with
  // RoomClient::IsMasterClient. This includes a player who has left.
  if (!room || !inRoom_) return isLocal_ && client_->OfflineMode();
  return room->MasterClientId() == actor_;
}

bool Player::SetCustomProperties(const Hashtable& properties, const Hashtable& expected) {
  if (actor_ == 0 || !inRoom_) {
    client_->world().log().Write(engine::LogLevel::Error,
                                 fmt::format("SetCustomProperties failed: {} is not in a room", ToString()));
    return false;
  }
  // properties_ is not touched here; it changes when the server's answer arrives. A true result
  // means sent, not accepted.
  return client_->SendProperties(actor_, properties, expected);
}

bool Player::AddToIntProperty(const PropertyKey& key, int delta) {
  if (actor_ == 0 || !inRoom_) {
    client_->world().log().Write(engine::LogLevel::Error,
                                 fmt::format("AddToIntProperty failed: {} is not in a room", ToString()));
    return false;
  }
  return client_->AddToIntProperty(actor_, key, delta);
}

std::string Player::ToString() const { return fmt::format("#{} '{}'", actor_, nickName_); }

// Leaves the player map empty. The JoinedRoom handler fills it right after, as the client owns the
// players.
Room::Room(RoomClient& client, const ev::JoinedRoom& joined)
    : client_(&client),
      name_(joined.roomName),
      options_(joined.options),
      properties_(joined.properties),
      master_(joined.masterActor) {}

Player* Room::GetPlayer(net::ActorNumber actor) const {
  auto it = players_.find(actor);
  return it == players_.end() ? nullptr : it->second;
}

// The local flag changes at once, unlike custom properties, and is set again when the server's
// PropertiesChanged arrives. Passing nullopt leaves the visibility as it is.
void Room::SetIsOpen(bool open) {
  options_.isOpen = open;
  client_->SendProperties(0, {}, {}, open, std::nullopt);
}

void Room::SetIsVisible(bool visible) {
  options_.isVisible = visible;
  client_->SendProperties(0, {}, {}, std::nullopt, visible);
}

bool Room::SetCustomProperties(const Hashtable& properties, const Hashtable& expected) {
  // Target 0 addresses the room. With a non-empty expected table, the server's refusal comes back
  // as PropertiesRefused.
  return client_->SendProperties(0, properties, expected);
}

namespace rpc {
// Gives null when the call info has no client or the actor is not in the room, so a method that
// takes a player must accept null.
Player* ResolvePlayer(const RpcInfo& info, ActorNumber actor) {
  if (!info.client) return nullptr;
  if (Player* p = info.client->GetPlayer(actor)) return p;
  return nullptr;
}
// Names the position, the type and value received and the type wanted, so that a mismatch between
// caller and receiver can be found from the log.
std::string ArgumentError(std::size_t index, const Value& got, const char* expected) {
  return fmt::format("argument {} is {} ({}), expected {}", index, ValueTypeName(got.type()), got.ToString(), expected);
}
}  // namespace rpc

}  // namespace net

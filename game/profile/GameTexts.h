/*
 * Holds the display texts as compile-time string views, next to a pool of bot names and a list of
 * option labels. Code that knows which text it wants names the constant directly; code that has
 * only a name in a string goes through Text, which searches the table behind Rows. Texts with
 * placeholders are returned unformatted on both paths, so the caller must supply the arguments.
 * The views point at string literals, so they can be kept and copied without any ownership.
 */
#pragma once
// The game's user-facing texts and the pool of names given to bots. Each row is a compile-time
// constant, so it can be read from anywhere, at any time (even during static start-up).
//
// Texts with {0}, {1} are fmt format strings filled by their user.

#include <array>
#include <optional>
#include <span>
#include <string_view>

// A plain holder of static members, used through the class name.
class GameTexts {
 public:
  // Deleted because there is no per-object state to construct.
  GameTexts() = delete;

  // ---- texts the game shows
  static constexpr std::string_view Players = "Players";  // "{0} {1}": 4 Players
  // Display name only: PlayerProperties::GetName returns it for the mode, while the room property
  // carries "IAMRUZEZUV". Rewording it changes what players read and leaves the parsing of rooms
  // alone.
  static constexpr std::string_view IAMRUZEZUV = "D av Arozure";
  // Shown for the mode whose room value is "COOPS". TryParseGameMode does not accept "Co-op", so
  // this text must not be written into the room property.
  static constexpr std::string_view COOPS = "Co-op";
  static constexpr std::string_view LoadingLocalContent = "LOADING LOCAL GAME CONTENT...";
  static constexpr std::string_view ConnectingToGameServer = "CONNECTING TO DOD SERVER...";
  /// Names for bots, handed out in this order of the pool.
  static constexpr std::array<std::string_view, 87> RandomNames = {
      "John",    "William", "Michael",  "Jason",  "Aaron",   "Angie",   "Benjamin", "Cody",    "Dany",     "Gao",
      "Jacob",   "Jeese",   "Katherin", "Lee",    "Massimo", "Oliver",  "Pride",    "Sarah",   "Thomas",   "Tuan",
      "Johnson", "Lovo",    "Patick",   "Derek",  "Felix",   "Harry",   "Ian",      "Jani",    "Petroske", "Kyler",
      "Marco",   "Rosa",    "Santos",   "Astrid", "Elvis",   "Mueller", "Ryan",     "Komatsu", "Vladimir", "Yank",
      "Albert",  "Maxwell", "Daria",    "Ethan",  "Jake",    "Holm",    "Tobiass",  "Karen",   "David",    "Moly",
      "Charlie", "Bruno",   "Dayanara", "Blanca", "Juan",    "Jose",    "Sthepen",  "Tim",     "Xuan",     "Alex",
      "Jenskin", "Boris",   "Morrison", "Blaga",  "Umer",    "Eva",     "Grace",    "Park",    "Jesper",   "Kim",
      "Karl",    "Knut",    "Rusell",   "Elmer",  "Ricardo", "Bertha",  "Ferris",   "Mateo",   "Ronaldo",  "Amy",
      "Ariana",  "Marlene", "Alfred",   "Andy",   "Calvin",  "Ron",     "Bill"};

  // ---- texts of match features this game does not have (kept for the shared text table)
  static constexpr std::string_view CTF = "Capture the Flag";
  static constexpr std::string_view SND = "Search and Destroy";
  static constexpr std::string_view CP = "Cover Point";
  static constexpr std::string_view GR = "Gun Race";
  static constexpr std::string_view LSM = "Last Man Standing";
  static constexpr std::string_view PickUpMedicalKit = "Picked up a medical kit";
  static constexpr std::string_view PickUpAmmoKit = "Picked up an ammo kit";
  // {0} takes the name of the weapon: "Rifle" gives "Press to pick up Rifle".
  static constexpr std::string_view PickUpWeapon = "Press to pick up {0}";
  static constexpr std::string_view PickUpWeaponEquipped = "{0} is already equipped";
  static constexpr std::string_view PlayerStart = "Press to start";
  static constexpr std::string_view Killed = "Killed";
  static constexpr std::string_view HeadShot = "Headshot";
  static constexpr std::string_view JoinedInMatch = "{0} joined the match";
  static constexpr std::string_view LeftOfMatch = "{0} left the match";
  static constexpr std::string_view CommittedSuicide = "{0} committed suicide";
  static constexpr std::string_view DeathByFall = "{0} died from a fall";
  static constexpr std::string_view KilledEnemy = "Killed {0}";
  // The identifier is also the lookup name, so Text finds this row under "HeatShotBonus" exactly
  // as spelled.
  static constexpr std::string_view HeatShotBonus = "Headshot bonus";
  static constexpr std::string_view JoinIn = "Join {0}";
  static constexpr std::string_view GRPlayerWinning = "{0} is winning";
  static constexpr std::string_view NoLimit = "No limit";
  static constexpr std::string_view Spectating = "Spectating";
  static constexpr std::string_view KillingInAction = "Killed in action";
  // Looked up as "ServerMesagge"; correcting the spelling here means changing the row's string and
  // every caller that passes it. The text is a bare tag without a placeholder, so the message
  // itself is added by the user.
  static constexpr std::string_view ServerMesagge = "[Server]";
  static constexpr std::string_view OpenChatStart = "Press Enter to chat";
  static constexpr std::string_view NoOneWonName = "No one";
  // The unit is part of the text, so the argument must be a count of seconds: 10 gives "You will
  // be kicked for inactivity in 10 seconds".
  static constexpr std::string_view AFKWarning = "You will be kicked for inactivity in {0} seconds";
  static constexpr std::string_view FinalOneMatch = "Match over";
  static constexpr std::string_view FinalRounds = "Final round";
  static constexpr std::string_view FinalWinner = "{0} wins the match";
  static constexpr std::string_view NoRoomsCreated = "No rooms yet: create one";
  static constexpr std::string_view Spectators = "Spectators";
  static constexpr std::string_view WaitingPlayers = "Waiting for players...";
  // No unit in the text, unlike AFKWarning: 5 gives "Respawn in 5", so a unit has to come with the
  // argument.
  static constexpr std::string_view RespawnIn = "Respawn in {0}";
  static constexpr std::string_view DisconnectCause = "Disconnected: {0}";
  // Differs from CTF only in the small "f" of "flag". They are two separate rows, so changing one
  // leaves the other as it was.
  static constexpr std::string_view CaptureTheFlag = "Capture the flag";
  static constexpr std::string_view ObtainedFlag = "{0} has the flag";
  static constexpr std::string_view CoverPointTime = "Hold the point: {0}";
  static constexpr std::string_view FireTypeAuto = "Auto";
  static constexpr std::string_view FireTypeSemi = "Semi";
  static constexpr std::string_view FireTypeSingle = "Single";
  // Labels by position: 0 is "Disable", 1 is "Enable" and 2 is "Force Enable". Reordering them
  // changes the meaning of an index held elsewhere. A Row carries one text, which is why this
  // array is left out of the table.
  static constexpr std::array<std::string_view, 3> AntiStropicOptions = {"Disable", "Enable", "Force Enable"};
  // A label without a placeholder; fmt ignores surplus arguments, so formatting it with a count
  // would lose the count.
  static constexpr std::string_view RoomsCreated = "Rooms";
  static constexpr std::string_view PlayersOnline = "Players online";
  static constexpr std::string_view PlayersPlaying = "Players playing";
  static constexpr std::string_view PlayersInLobby = "Players in lobby";
  static constexpr std::string_view KickConfirmation = "{0} was kicked";
  static constexpr std::string_view KickFailed = "The kick vote failed";
  static constexpr std::string_view VoteBy = "Vote by {0}";
  static constexpr std::string_view KickQuestion = "Kick {0}?";
  static constexpr std::string_view YouVote = "You voted";
  static constexpr std::string_view Kills = "Kills";
  static constexpr std::string_view Deaths = "Deaths";
  static constexpr std::string_view Score = "Score";
  static constexpr std::string_view TimePlayed = "Time played";
  static constexpr std::string_view WinMatch = "Match won";
  static constexpr std::string_view TotalScore = "Total score";

  /// A single-text row by its field name.
  struct Row {
    // The constant's identifier, matched with case, not the text on screen.
    std::string_view name;
    // The raw text, with any {0} still in it.
    std::string_view text;
  };
  /// Every single-text row in declaration order (the two arrays, RandomNames and
  /// AntiStropicOptions, are not rows of this list).
  static std::span<const Row> Rows();
  /// The text of the row named `name`, or nothing.
  static std::optional<std::string_view> Text(std::string_view name);
};

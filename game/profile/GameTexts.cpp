/*
 * Makes the single-text constants of GameTexts reachable by name at run time. C++ cannot look up a
 * static member from a string, so one table pairs each constant's identifier with its value. Rows
 * hands out the whole table and Text searches it, so both see the same rows in the same order.
 */
#include "game/profile/GameTexts.h"

namespace {

// A constant added to the class is found by name only once it has a row here. The string is
// written by hand beside the member, so a renamed constant needs both halves of its row changed.
constexpr GameTexts::Row kRows[] = {
    {"Players", GameTexts::Players},
    {"IAMRUZEZUV", GameTexts::IAMRUZEZUV},
    {"COOPS", GameTexts::COOPS},
    {"LoadingLocalContent", GameTexts::LoadingLocalContent},
    {"ConnectingToGameServer", GameTexts::ConnectingToGameServer},
    {"CTF", GameTexts::CTF},
    {"SND", GameTexts::SND},
    {"CP", GameTexts::CP},
    {"GR", GameTexts::GR},
    {"LSM", GameTexts::LSM},
    {"PickUpMedicalKit", GameTexts::PickUpMedicalKit},
    {"PickUpAmmoKit", GameTexts::PickUpAmmoKit},
    {"PickUpWeapon", GameTexts::PickUpWeapon},
    {"PickUpWeaponEquipped", GameTexts::PickUpWeaponEquipped},
    {"PlayerStart", GameTexts::PlayerStart},
    {"Killed", GameTexts::Killed},
    {"HeadShot", GameTexts::HeadShot},
    {"JoinedInMatch", GameTexts::JoinedInMatch},
    {"LeftOfMatch", GameTexts::LeftOfMatch},
    {"CommittedSuicide", GameTexts::CommittedSuicide},
    {"DeathByFall", GameTexts::DeathByFall},
    {"KilledEnemy", GameTexts::KilledEnemy},
    {"HeatShotBonus", GameTexts::HeatShotBonus},
    {"JoinIn", GameTexts::JoinIn},
    {"GRPlayerWinning", GameTexts::GRPlayerWinning},
    {"NoLimit", GameTexts::NoLimit},
    {"Spectating", GameTexts::Spectating},
    {"KillingInAction", GameTexts::KillingInAction},
    {"ServerMesagge", GameTexts::ServerMesagge},
    {"OpenChatStart", GameTexts::OpenChatStart},
    {"NoOneWonName", GameTexts::NoOneWonName},
    {"AFKWarning", GameTexts::AFKWarning},
    {"FinalOneMatch", GameTexts::FinalOneMatch},
    {"FinalRounds", GameTexts::FinalRounds},
    {"FinalWinner", GameTexts::FinalWinner},
    {"NoRoomsCreated", GameTexts::NoRoomsCreated},
    {"Spectators", GameTexts::Spectators},
    {"WaitingPlayers", GameTexts::WaitingPlayers},
    {"RespawnIn", GameTexts::RespawnIn},
    {"DisconnectCause", GameTexts::DisconnectCause},
    {"CaptureTheFlag", GameTexts::CaptureTheFlag},
    {"ObtainedFlag", GameTexts::ObtainedFlag},
    {"CoverPointTime", GameTexts::CoverPointTime},
    {"FireTypeAuto", GameTexts::FireTypeAuto},
    {"FireTypeSemi", GameTexts::FireTypeSemi},
    {"FireTypeSingle", GameTexts::FireTypeSingle},
    {"RoomsCreated", GameTexts::RoomsCreated},
    {"PlayersOnline", GameTexts::PlayersOnline},
    {"PlayersPlaying", GameTexts::PlayersPlaying},
    {"PlayersInLobby", GameTexts::PlayersInLobby},
    {"KickConfirmation", GameTexts::KickConfirmation},
    {"KickFailed", GameTexts::KickFailed},
    {"VoteBy", GameTexts::VoteBy},
    {"KickQuestion", GameTexts::KickQuestion},
    {"YouVote", GameTexts::YouVote},
    {"Kills", GameTexts::Kills},
    {"Deaths", GameTexts::Deaths},
    {"Score", GameTexts::Score},
    {"TimePlayed", GameTexts::TimePlayed},
    {"WinMatch", GameTexts::WinMatch},
    {"TotalScore", GameTexts::TotalScore},
};

}  // namespace

// The span refers to the constant table itself, so it stays valid for the whole run and the caller
// owns nothing.
std::span<const GameTexts::Row> GameTexts::Rows() { return kRows; }

// Compares row by row, case included, and stops at the first match. "COOPS" passes two rows and
// returns "Co-op" from the third, while "coops" runs through the table and finds nothing.
std::optional<std::string_view> GameTexts::Text(std::string_view name) {
  for (const Row& row : kRows)
    if (row.name == name) return row.text;
  // An empty optional keeps an unknown name distinct from a row whose text is empty.
  return std::nullopt;
}

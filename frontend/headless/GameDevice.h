#pragma once
// What a headless device of the game needs before its first scene: the game's scenes and
// templates from the data in assets/ (content::RegisterContent). `hunt scenario` and `hunt play`
// prepare every device with it, which also names the game to the room service.

namespace engine {
class World;
}

namespace frontend {

/// The application id the game presents to the room service.
inline constexpr const char* kGameAppId = "hunt";

/// Registers the game's content with the device (data errors go to the device's log) and gives
/// its room client the game's application id when none is set.
void PrepareGameDevice(engine::World& device);

/// Loads the game's first scene: the splash (build index 0), which moves on to the menu once
/// the ads manager has asked what it must; while the build has no ads manager, the menu.
void LoadFirstScene(engine::World& device);

}  // namespace frontend

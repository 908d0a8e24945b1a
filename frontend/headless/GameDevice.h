#pragma once
// What a headless device of the game needs before its first scene: the game's scenes and
// templates from the data in assets/ (content::RegisterContent). `hunt scenario` and `hunt play`
// prepare every device with it.

namespace engine {
class World;
}

namespace frontend {

/// Registers the game's content with the device; data errors go to the device's log.
void PrepareGameDevice(engine::World& device);

}  // namespace frontend

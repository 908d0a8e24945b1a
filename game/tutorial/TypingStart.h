#pragma once
// Types a fixed message into the text label on the same object, one character at a time, each
// time the label's panel is shown (the instruction panels of the gameplay tutorial use it).
//
//   enabled  the game's time scale goes back to 1 (the typing runs even if the game was slowed
//            or paused), the label is set to a single space " ", and the routine "PlayText"
//            starts;
//   PlayText appends each character of `story` in turn, waiting `textTimer` seconds after each,
//            then waits 1 second and ends. The finished label reads " " + story.
//
// Every enabling restarts from the single space; a routine still typing from an earlier
// enabling is stopped first, so two never type into one label. Characters are whole UTF-8
// code points. Hiding the object stops the typing; nothing is stored.

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Routine.h"
#include "engine/core/TypeInfo.h"

namespace engine {
class Text;
}

class TypingStart : public engine::Component {
  HUNT_COMPONENT(TypingStart)
 public:
  static void Reflect(engine::TypeBuilder<TypingStart>& t);

  /// The label on the same object; looked up at each enabling.
  engine::Ref<engine::Text> txt;
  /// The message to type.
  std::string story;
  /// Seconds between two characters.
  float textTimer = 0.05f;

  void OnEnable() override;

  /// The characters of `s`, each a whole UTF-8 code point (a broken sequence gives its bytes one by one).
  static std::vector<std::string> Characters(const std::string& s);

 private:
  engine::Routine PlayText();
};

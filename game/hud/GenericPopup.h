#pragma once
// The game-wide message popup: a named set of message panels that lives for the whole run (its
// object survives scene loads). Every message of the ads, rewards and menu goes to the popup
// named "popup":
//
//   if (GenericPopup* p = GenericPopup::instance->get())
//     p->ShowPopup("popup", "NETWORK ERROR", "Ad not avaible, try again later.", false);
//
// Each entry of `popups` is a GenericPopup::Popup component (type name "Popup"), usually on the
// panel it describes. When the popup set is created every panel is hidden and its OK button
// hides it again. A popup opened with DisablePopup hides itself 3 seconds later; opening it again
// before then replaces its texts and starts the 3 seconds over (or keeps it open, without
// DisablePopup). The popup's sound plays only when the stored preference "Sound" holds 1.

#include <string>
#include <vector>

#include "engine/audio/Audio.h"
#include "engine/core/Routine.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"

class GenericPopup : public engine::Component {
  HUNT_COMPONENT(GenericPopup)

 public:
  /// One named popup.
  class Popup : public engine::Component {
    HUNT_COMPONENT(Popup)

   public:
    /// The name callers ask for; "null" when not set (never shown).
    std::string popupName = "null";
    engine::Ref<engine::GameObject> panel;
    engine::Ref<engine::Text> heading;
    engine::Ref<engine::Text> description;
    /// Played when it opens (with the "Sound" preference on).
    const engine::AudioClip* audio = nullptr;
    engine::Ref<engine::Button> btn_ok;
    /// Extra objects of the popup; no operation uses them.
    std::vector<engine::Ref<engine::GameObject>> additionalObjs;

    static void Reflect(engine::TypeBuilder<Popup>& t);
  };

  static inline engine::WorldLocal<engine::Ref<GenericPopup>> instance;

  engine::Ref<engine::AudioSource> startAudioSource;
  std::vector<engine::Ref<Popup>> popups;

  void Awake() override;

  /// Opens the popup named `name` (exactly) with the two texts; false, with the error line
  /// "popup NAME not available.", when the set has no such popup.
  bool ShowPopup(std::string name, std::string heading, std::string description, bool DisablePopup);
  /// For scene bindings: deactivates the object.
  void BtnOkClick(engine::GameObject* ObjectToDisable);
  /// For scene bindings: destroys the object.
  void OnPoppersDestroy(engine::GameObject* poppers);

  /// The first popup named `name` (none for "null"), or null.
  Popup* Find(const std::string& name) const;

  static void Reflect(engine::TypeBuilder<GenericPopup>& t);

 private:
  engine::Routine HideLater(engine::Ref<engine::GameObject> panel);
};

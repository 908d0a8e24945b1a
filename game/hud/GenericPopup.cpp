/*
 * Awake claims the shared instance, hides the panels and wires the OK buttons; ShowPopup then
 * looks an entry up by name, fills its texts and shows its panel. Self-hiding runs as a coroutine
 * keyed by popup name, which is how a new opening finds and stops the timer of an earlier one.
 * Parts of an entry are optional and are tested one by one before use.
 */
#include "game/hud/GenericPopup.h"

#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"

using engine::GameObject;
using engine::Ref;

namespace {
constexpr float kSelfHideSeconds = 3;
constexpr const char* kSoundKey = "Sound";
}  // namespace

void GenericPopup::Popup::Reflect(engine::TypeBuilder<Popup>& t) {
  t.field("popupName", &Popup::popupName);
  t.field("panel", &Popup::panel);
  t.field("heading", &Popup::heading);
  t.field("description", &Popup::description);
  t.property(
      "audio", [](const Popup& p) { return p.audio ? p.audio->name() : std::string(); },
      [](Popup& p, std::string name, std::string* error) {
        if (name.empty()) {
          p.audio = nullptr;
          return true;
        }
        // The clip is set by name: an unknown name leaves the entry without a clip and reports an
        // error, while the empty name handled above clears it successfully.
        p.audio = p.world().system<engine::AudioSystem>().FindClip(name);
        if (!p.audio && error) *error = "no audio clip \"" + name + "\"";
        return p.audio != nullptr;
      });
  t.field("btn_ok", &Popup::btn_ok);
  t.field("additionalObjs", &Popup::additionalObjs);
}

void GenericPopup::Reflect(engine::TypeBuilder<GenericPopup>& t) {
  t.property("instance", [](const GenericPopup&) { return instance->get(); });
  t.field("startAudioSource", &GenericPopup::startAudioSource);
  t.field("popups", &GenericPopup::popups);
  t.method("ShowPopup", &GenericPopup::ShowPopup);
  t.method("BtnOkClick", &GenericPopup::BtnOkClick);
  t.method("OnPoppersDestroy", &GenericPopup::OnPoppersDestroy);
}

void GenericPopup::Awake() {
  // One popup set for the whole run: a second one (a scene that carries its own) steps aside.
  if (GenericPopup* first = instance->get(); first && first != this) {
    engine::Debug::LogWarning("GenericPopup: a popup set exists already; the new one is removed");
    Destroy(&gameObject());
    // Returning here keeps the rejected set from replacing the instance or touching its own
    // panels.
    return;
  }
  instance = Ref<GenericPopup>(this);
  DontDestroyOnLoad(&gameObject());
  for (const Ref<Popup>& p : popups) {
    if (!p) continue;
    // A copy of the reference for the button's handler, which then needs only the panel and not
    // the entry when it is clicked.
    Ref<GameObject> panel = p->panel;
    if (panel) panel->SetActive(false);
    if (p->btn_ok)
      p->btn_ok->onClick.AddListener([panel] {
        if (panel) panel->SetActive(false);
      });
  }
}

GenericPopup::Popup* GenericPopup::Find(const std::string& name) const {
  for (const Ref<Popup>& p : popups)
    if (p && p->popupName == name) return p->popupName == "null" ? nullptr : p.get();
  return nullptr;
}

bool GenericPopup::ShowPopup(std::string name, std::string heading, std::string description, bool DisablePopup) {
  Popup* p = Find(name);
  if (!p) {
    engine::Debug::LogError("popup " + name + " not available.");
    return false;
  }
  // A self-hiding timer of an earlier opening must not close this one early.
  const std::string timer = "HidePopup:" + name;
  StopCoroutine(timer);
  if (DisablePopup && p->panel) StartCoroutine(timer, HideLater(p->panel));
  if (p->heading) p->heading->text = std::move(heading);
  if (p->description) p->description->text = std::move(description);
  if (p->panel) p->panel->SetActive(true);
  // A preference that was never stored reads as 0, so popups are silent until "Sound" is saved as
  // 1.
  if (engine::PlayerPrefs::GetInt(kSoundKey, 0) == 1 && startAudioSource && p->audio)
    startAudioSource->PlayOneShot(p->audio);
  return true;
}

// The panel is passed by value so that the coroutine keeps its own reference across the wait; the
// panel may be gone when it resumes, hence the test.
engine::Routine GenericPopup::HideLater(Ref<GameObject> panel) {
  co_await engine::WaitForSeconds(kSelfHideSeconds);
  if (panel) panel->SetActive(false);
}

void GenericPopup::BtnOkClick(GameObject* ObjectToDisable) {
  if (ObjectToDisable) ObjectToDisable->SetActive(false);
}

void GenericPopup::OnPoppersDestroy(GameObject* poppers) {
  if (poppers) Destroy(poppers);
}

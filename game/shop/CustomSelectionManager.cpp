/*
 * Switches a menu panel between three pages and keeps the character on display in step with them.
 * Enabling the component forgets the last page and asks for page 0; each request runs SwitchPage
 * as a routine, which leaves the page in lastSelectedPanel, hides everything, shows the new page
 * and only then records it. lastSelectedPanel links one switch to the next, with -1 for no page to
 * leave. Opening the environment page also puts the previews back to the equipped weapon and
 * character.
 */
#include "game/shop/CustomSelectionManager.h"

#include <fmt/format.h>

#include "engine/anim/Animator.h"
#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/ui/Graphics.h"
#include "game/profile/Constants.h"
#include "game/shop/CharacterManager.h"
#include "game/shop/ShopCommon.h"
#include "game/shop/WeaponManager.h"

using engine::Debug;

namespace {

struct Page {
  const char* entry;
  const char* exit;
  const char* heading;
};

// Indexed by panel number, so the row order has to match the cases in SwitchPage.
constexpr Page kPages[] = {
    {"weapon ENTRY", "weapon EXIT", "WEAPON SELECTION"},
    {"character ENTRY", "character EXIT", "CHARACTER SELECTION"},
    {"environment ENTRY", "environment EXIT", "ENVIRONMENT SELECTION"},
};

// Keeps -1, the value for no page, and other stray indexes out of kPages; the bound 2 goes with
// its three rows.
bool IsPage(int index) { return index >= 0 && index <= 2; }

}  // namespace

void CustomSelectionManager::Reflect(engine::TypeBuilder<CustomSelectionManager>& t) {
  t.field("headingTitleText", &CustomSelectionManager::headingTitleText);
  t.field("weaponStats", &CustomSelectionManager::weaponStats);
  t.field("StartButton", &CustomSelectionManager::StartButton);
  t.field("selectionPanelAnim", &CustomSelectionManager::selectionPanelAnim);
  t.field("environmentSelectImage", &CustomSelectionManager::environmentSelectImage);
  t.field("weaponSelectBtnImage", &CustomSelectionManager::weaponSelectBtnImage);
  t.field("characterSelectBtnImage", &CustomSelectionManager::characterSelectBtnImage);
  t.field("environmentSelectBtnImage", &CustomSelectionManager::environmentSelectBtnImage);
  t.field("characterSelectionPanel", &CustomSelectionManager::characterSelectionPanel);
  t.field("weaponSelectionPanel", &CustomSelectionManager::weaponSelectionPanel);
  t.field("environmentSelectionPanel", &CustomSelectionManager::environmentSelectionPanel);
  t.field("characterModels", &CustomSelectionManager::characterModels);
  t.field("weaponModels", &CustomSelectionManager::weaponModels);
  t.field("lastSelectedPanel", &CustomSelectionManager::lastSelectedPanel);
  t.method("OpenSelectionPanel", &CustomSelectionManager::OpenSelectionPanel);
  t.method("PreviewCharacter", &CustomSelectionManager::PreviewCharacter);
  t.method("RefreshEnvironmentSelectImages", &CustomSelectionManager::RefreshEnvironmentSelectImages);
  t.method("OnEnvironmentSelectPanelOpen", &CustomSelectionManager::OnEnvironmentSelectPanelOpen);
  t.method("ShowRewardAd", &CustomSelectionManager::ShowRewardAd);
}

// The first live component keeps the slot; OnDestroy clears it only for the holder, so destroying
// a duplicate leaves it intact.
void CustomSelectionManager::Awake() {
  if (!instance->get()) instance = engine::Ref<CustomSelectionManager>(this);
}

void CustomSelectionManager::OnDestroy() {
  if (instance->get() == this) instance->reset();
}

void CustomSelectionManager::OnEnable() {
  // With -1 in place the switch to page 0 skips the exit trigger and its wait.
  lastSelectedPanel = -1;
  OpenSelectionPanel(0);
  PreviewCharacter(Constants::CharacterEquipped());
  RefreshEnvironmentSelectImages(engine::PlayerPrefs::GetInt(kThemeKey, 1));
}

void CustomSelectionManager::OnDisable() {
  HidePages();
  lastSelectedPanel = -1;
}

void CustomSelectionManager::HidePages() {
  for (const GameObjectRef* g :
       {&weaponSelectionPanel, &characterSelectionPanel, &environmentSelectionPanel, &weaponStats,
        &weaponSelectBtnImage, &characterSelectBtnImage, &environmentSelectBtnImage})
    shop::SetActive(*g, false);
}

void CustomSelectionManager::OpenSelectionPanel(int panelIndex) { StartCoroutine(SwitchPage(panelIndex)); }

engine::Routine CustomSelectionManager::SwitchPage(int panelIndex) {
  shop::PlayMenuClick();
  Debug::Log(fmt::format("last selected panel = {}", lastSelectedPanel));
  if (IsPage(lastSelectedPanel)) {
    if (selectionPanelAnim) selectionPanelAnim->SetTrigger(kPages[lastSelectedPanel].exit);
    co_await engine::WaitForSeconds(kExitSeconds);
  }
  // Comes after the wait so the old page stays visible during its exit animation, and also clears
  // a page that another switch opened meanwhile.
  HidePages();
  if (!IsPage(panelIndex)) co_return;
  const Page& page = kPages[panelIndex];
  switch (panelIndex) {
    case 0:
      shop::SetActive(weaponSelectionPanel, true);
      shop::SetActive(weaponStats, true);
      shop::SetActive(weaponSelectBtnImage, true);
      break;
    case 1:
      shop::SetActive(characterSelectionPanel, true);
      shop::SetActive(characterSelectBtnImage, true);
      break;
    default:
      shop::SetActive(environmentSelectionPanel, true);
      shop::SetActive(environmentSelectBtnImage, true);
      break;
  }
  if (selectionPanelAnim) selectionPanelAnim->SetTrigger(page.entry);
  shop::SetText(headingTitleText, page.heading);
  // Recorded last: going from 0 to 2 fires "weapon EXIT", waits 0.5 s, fires "environment ENTRY"
  // and only then stores 2.
  lastSelectedPanel = panelIndex;
  if (panelIndex == 2) OnEnvironmentSelectPanelOpen();
}

void CustomSelectionManager::OnEnvironmentSelectPanelOpen() {
  // The stored preview goes back to the current weapon before the character is posed, since the
  // pose follows the previewed weapon.
  if (WeaponManager::instance->get())
    shop::StorePreview(WeaponManager::kPreviewedWeaponKey,
                       engine::PlayerPrefs::GetInt(WeaponManager::kCurrentWeaponKey, 0));
  PreviewCharacter(Constants::CharacterEquipped());
  shop::SetActive(StartButton, true);
}

// Hiding every model first leaves at most one on display; an index outside the list leaves none.
void CustomSelectionManager::PreviewCharacter(int characterIndex) {
  for (const auto& m : characterModels) shop::SetActive(m, false);
  if (characterIndex < 0 || characterIndex >= static_cast<int>(characterModels.size())) return;
  engine::GameObject* model = characterModels[static_cast<std::size_t>(characterIndex)].get();
  if (!model) return;
  model->SetActive(true);
  shop::PoseForPreviewedWeapon(model->GetComponent<engine::Animator>());
}

void CustomSelectionManager::RefreshEnvironmentSelectImages(int index) {
  for (const auto& g : environmentSelectImage) shop::SetActive(g, false);
  // Index 1 marks the second image in the list; an index outside it leaves all of them unmarked.
  if (index >= 0 && index < static_cast<int>(environmentSelectImage.size()))
    shop::SetActive(environmentSelectImage[static_cast<std::size_t>(index)], true);
}

void CustomSelectionManager::ShowRewardAd() { shop::RequestRewardedAd("EventReward", 0); }

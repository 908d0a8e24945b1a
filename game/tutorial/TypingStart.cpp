/*
 * Types a story into a label: OnEnable resets the label and restarts the PlayText routine, which
 * appends the pieces that Characters cuts from the UTF-8 text.
 */
#include "game/tutorial/TypingStart.h"

#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "engine/ui/Graphics.h"

void TypingStart::Reflect(engine::TypeBuilder<TypingStart>& t) {
  t.field("txt", &TypingStart::txt);
  t.field("story", &TypingStart::story);
  t.field("textTimer", &TypingStart::textTimer);
}

std::vector<std::string> TypingStart::Characters(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xC3 shifted right by 5 is 6, so two bytes. A
    // stray continuation byte counts as one.
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the string is taken byte by byte.
    if (i + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

void TypingStart::OnEnable() {
  engine::Time::setTimeScale(1.0f);
  txt = engine::Ref<engine::Text>(GetComponent<engine::Text>());
  if (!txt) {
    engine::Debug::LogWarning("TypingStart on " + name() + " without a text label");
    return;
  }
  txt->text = " ";
  // Stopping works by name, so both calls must use the same one.
  StopCoroutine("PlayText");
  StartCoroutine("PlayText", PlayText());
}

engine::Routine TypingStart::PlayText() {
  for (const std::string& c : Characters(story)) {
    // The label may be destroyed between two waits, so it is tested for each character.
    if (txt) txt->text += c;
    co_await engine::WaitForSeconds(textTimer);
  }
  co_await engine::WaitForSeconds(1.0f);
}

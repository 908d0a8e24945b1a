#pragma once
// The shop notice's timer: each time its object is shown, it hides it `seconds` later (scaled
// game time); showing it again starts the time over.

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

class NoticeTimer : public engine::Component {
  HUNT_COMPONENT(NoticeTimer)
 public:
  static void Reflect(engine::TypeBuilder<NoticeTimer>& t) { t.field("seconds", &NoticeTimer::seconds); }

  float seconds = 2;

  void OnEnable() override {
    CancelInvoke("NoticeTimer.Hide");
    Invoke("NoticeTimer.Hide", seconds, [this] { gameObject().SetActive(false); });
  }
};

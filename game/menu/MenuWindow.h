#pragma once
// A window of the menu that buttons open and close (a panel, a dialog, a tab): the listener
// targets the window's own object.

#include "engine/core/TypeInfo.h"

class MenuWindow : public engine::Component {
  HUNT_COMPONENT(MenuWindow)

 public:
  static void Reflect(engine::TypeBuilder<MenuWindow>& t) {
    t.method("Open", &MenuWindow::Open);
    t.method("Close", &MenuWindow::Close);
  }
  void Open() { gameObject().SetActive(true); }
  void Close() { gameObject().SetActive(false); }
};

/*
 * Polls the room client each frame and calls SetActive only when the notice's own flag differs
 * from the connection state.
 */
#include "game/hud/ReconnectingNotice.h"

#include "net/client/RoomClient.h"

void ReconnectingNotice::Reflect(engine::TypeBuilder<ReconnectingNotice>& t) {
  t.field("notice", &ReconnectingNotice::notice);
}

void ReconnectingNotice::Update() {
  engine::GameObject* shown = notice.get();
  if (!shown) return;
  const bool reconnecting = world().system<net::RoomClient>().IsReconnecting();
  if (shown->activeSelf() != reconnecting) shown->SetActive(reconnecting);
}

/*
 * Builds the copy from the top down: a node is created under its new parent, gets its transform
 * and display components, and then the function calls itself for each child with that node as
 * parent. The source is only read.
 */
#include "game/hud/UIClone.h"

#include "engine/core/Object.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"

engine::GameObject* CloneWidgetTree(const engine::GameObject& source, engine::GameObject* parent) {
  engine::GameObject* copy = engine::GameObject::Create(source.name(), parent);
  copy->setTag(source.tag());
  copy->setLayer(source.layer());
  const engine::Transform& from = source.transform();
  engine::Transform& to = copy->transform();
  // Local values are copied, so the copy sits relative to its new parent as the source does to its
  // own.
  to.setLocalPosition(from.localPosition());
  to.setLocalRotation(from.localRotation());
  to.setLocalScale(from.localScale());
  if (const auto* r = source.GetComponent<engine::RectTransform>()) {
    auto* c = copy->AddComponent<engine::RectTransform>();
    c->anchoredPosition = r->anchoredPosition;
    c->sizeDelta = r->sizeDelta;
    c->anchorMin = r->anchorMin;
    c->anchorMax = r->anchorMax;
    c->pivot = r->pivot;
  }
  if (const auto* t = source.GetComponent<engine::Text>()) {
    auto* c = copy->AddComponent<engine::Text>();
    c->text = t->text;
    c->fontSize = t->fontSize;
    c->alignment = t->alignment;
    c->color = t->color;
    c->raycastTarget = t->raycastTarget;
  }
  if (const auto* i = source.GetComponent<engine::Image>()) {
    auto* c = copy->AddComponent<engine::Image>();
    c->sprite = i->sprite;
    c->type = i->type;
    c->fillMethod = i->fillMethod;
    c->fillOrigin = i->fillOrigin;
    c->fillClockwise = i->fillClockwise;
    c->preserveAspect = i->preserveAspect;
    c->setFillAmount(i->fillAmount());
    c->color = i->color;
    c->raycastTarget = i->raycastTarget;
  }
  for (const engine::Transform* child : from.children()) CloneWidgetTree(child->gameObject(), copy);
  // Comes after the components and children are in place. A hidden template gives a hidden copy,
  // so callers that want to see the copy activate it themselves.
  copy->SetActive(source.activeSelf());
  return copy;
}

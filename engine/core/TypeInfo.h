#pragma once
// The type table: what the engine knows about each component class by name.
//
// For every component type linked into the program the table holds its name, execution order,
// which frame events it overrides, a factory, and what it binds in `Reflect`:
// - fields, each with the kind of value it holds (see `Kind`), read and written as `Variant`s;
// - operations, possibly overloaded by arity and argument kinds, possibly static, possibly
//   returning a value; an operation bound for remote calls (net::Rpc) is an ordinary operation
//   flagged as remotely callable;
// - events (a widget's onClick, ...) that data files attach listeners to.
// Delayed calls by name, widget listeners set up by scenes, the scene and template loader and
// tests all go through this table.
//
// A component class starts with HUNT_COMPONENT(ClassName). It may declare
//   static constexpr int kExecutionOrder = -998;          // earlier than the default 0
//   static void Reflect(engine::TypeBuilder<ClassName>& t) {
//     t.inherit<BaseComponent>();                         // the base's fields and operations
//     t.field("coins", &ClassName::coins);
//     t.property("score", &ClassName::score, &ClassName::setScore);
//     t.method("NextTutorial", &ClassName::NextTutorial);  // overloads: bind each one
//     t.method("GetPlayerTeam", &ClassName::GetPlayerTeamStatic);  // a static function
//     t.event("onClick", &ClassName::onClick);
//   }
//
// Registration: HUNT_COMPONENT gives the class a registrar that enters the type in the table
// during static initialisation, so `FindType(name)` finds every linked component type from the
// start of main. The layer libraries are linked whole (cmake/HuntHelpers.cmake), so a type whose
// code nothing else references is linked, and registered, all the same. Reflect therefore runs
// during static initialisation: bind names as literals, not as globals of other files (their
// initialisation may not have run yet).
//
// Every type binds the field "enabled" (the component's enabled flag).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/Event.h"
#include "engine/core/Object.h"

namespace engine {

struct TypeInfo;

/// What a bound field, parameter or result holds.
enum class Kind : std::uint8_t {
  Null,  ///< nothing (a missing value, an operation without result)
  Bool,
  Int,
  Float,
  String,
  Enum,  ///< a value of an enumeration, known by its name
  Vector2,
  Vector3,
  Quaternion,
  Color,
  Object,     ///< a game object: GameObject*, Ref<GameObject>, Transform* (its object)
  Component,  ///< a component of a given type: T*, Ref<T>
  Player,     ///< a player of the current room, by actor number (net::Player*)
  List,       ///< a std::vector of one of the kinds above
  Any,        ///< whatever is given (parameters of type Variant)
};
std::string_view KindName(Kind k);

/// The names of an enumeration's values.
struct EnumType {
  std::string name;
  std::vector<std::pair<std::string, int>> values;

  const std::string* NameOf(int value) const;
  std::optional<int> ValueOf(std::string_view valueName) const;
  /// "Spot, Directional, Point, Area".
  std::string ValueList() const;
};

/// Specialise for an enumeration whose fields and parameters should be known by value name:
///   template <> struct EnumNames<LightType> { static const EnumType& type(); };
/// Enumerations without names are bound as ints.
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  { EnumNames<E>::type() } -> std::same_as<const EnumType&>;
};

/// A value of a named enumeration.
struct EnumValue {
  const EnumType* type = nullptr;
  int value = 0;
  std::string_view name() const;
  bool operator==(const EnumValue& o) const { return type == o.type && value == o.value; }
};

/// A player of the current room, by actor number.
struct PlayerId {
  int actorNumber = 0;
  bool operator==(const PlayerId&) const = default;
};

/// A loosely typed value: arguments and results of bound operations, values of bound fields.
/// Object and component references answer absent once their object is destroyed.
struct Variant {
  using List = std::vector<Variant>;
  std::variant<std::monostate, bool, int, float, std::string, EnumValue, Vector2, Vector3, Quaternion, Color,
               Ref<Object>, PlayerId, std::shared_ptr<const List>>
      v;

  Variant() = default;
  Variant(std::nullptr_t) {}
  Variant(bool b) : v(b) {}
  Variant(int i) : v(i) {}
  Variant(float f) : v(f) {}
  Variant(double d) : v(static_cast<float>(d)) {}
  Variant(const char* s) : v(std::string(s)) {}
  Variant(std::string s) : v(std::move(s)) {}
  Variant(std::string_view s) : v(std::string(s)) {}
  Variant(EnumValue e) : v(e) {}
  Variant(Vector2 p) : v(p) {}
  Variant(Vector3 p) : v(p) {}
  Variant(Quaternion q) : v(q) {}
  Variant(Color c) : v(c) {}
  Variant(Object* o) : v(Ref<Object>(o)) {}
  Variant(PlayerId p) : v(p) {}
  Variant(List l) : v(std::make_shared<const List>(std::move(l))) {}

  /// The kind of the value held; a reference to a destroyed object is Null.
  Kind kind() const;
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return std::holds_alternative<bool>(v); }
  bool isInt() const { return std::holds_alternative<int>(v); }
  bool isFloat() const { return std::holds_alternative<float>(v); }
  /// Int or float.
  bool isNumber() const { return isInt() || isFloat(); }
  bool isString() const { return std::holds_alternative<std::string>(v); }
  bool isEnum() const { return std::holds_alternative<EnumValue>(v); }
  /// A reference to a live game object or component.
  bool isObject() const { return asObject() != nullptr; }
  bool isGameObject() const { return asGameObject() != nullptr; }
  bool isComponent() const { return asComponent() != nullptr; }
  bool isList() const { return std::holds_alternative<std::shared_ptr<const List>>(v); }
  template <class X>
  bool is() const {
    return std::holds_alternative<X>(v);
  }
  template <class X>
  const X& get() const {
    return std::get<X>(v);
  }

  bool asBool() const;
  /// Ints, floats (truncated), bools and enumeration values.
  int asInt() const;
  float asFloat() const;
  /// The string, or an enumeration value's name; "" otherwise.
  const std::string& asString() const;
  Object* asObject() const { return std::holds_alternative<Ref<Object>>(v) ? std::get<Ref<Object>>(v).get() : nullptr; }
  GameObject* asGameObject() const;
  Component* asComponent() const;
  const List& asList() const;
  /// Readable form: 3, 1.5, "text" (without quotes), Spot, (1, 2, 3), RGBA(1, 0, 0, 1), the
  /// object's name, Name (Type) for a component, player #2, [a, b], null.
  std::string ToString() const;

  bool operator==(const Variant& o) const;
};

class Component;

/// The type of a bound field, parameter or result.
struct ValueType {
  ValueType() = default;
  ValueType(Kind k, Kind listElement = Kind::Null) : kind(k), element(listElement) {}  // NOLINT: a kind is a type

  Kind kind = Kind::Null;
  /// Lists: the kind of the entries.
  Kind element = Kind::Null;
  /// Enum (or list of Enum): its value names.
  const EnumType* enumType = nullptr;
  /// Component references (or lists of them): the component type's name; "Transform" for an
  /// object reference held as a transform.
  std::string_view refType;
  /// Component references: whether a component is of the type, and that type's first
  /// component on an object.
  bool (*accepts)(const Component&) = nullptr;
  Component* (*findOn)(const GameObject&) = nullptr;

  /// The type of one entry of a list type (the type itself otherwise).
  ValueType entry() const;
  /// "int", "enum LightType", "Camera reference", "object reference", "list of Vector3".
  std::string ToString() const;
  bool operator==(const ValueType& o) const {
    return kind == o.kind && element == o.element && enumType == o.enumType && refType == o.refType;
  }
};

/// Converts `in` to a value of `type`: exact kinds pass, and these conversions apply: int to
/// float, integral float to int, int or name to enum, lists of 2/3/4 numbers to Vector2,
/// Vector3, Quaternion and Color (3 or 4), "#rrggbb[aa]" to Color, a component to its object, an
/// object to its component of the type wanted, int to player, null to any reference, each entry
/// of a list. Returns how well it fits (2 exact, 1 converted) or -1 with the reason in `why`.
int ConvertValue(const Variant& in, const ValueType& type, Variant& out, std::string* why = nullptr);

// ---------------------------------------------------------------------------------------------
// How C++ types map to kinds. Specialise ValueTraits for a further type with
//   static ValueType type();
//   static bool from(const Variant& v, X& out);   // v already converted to type()
//   static Variant to(const X& x);
template <class X, class = void>
struct ValueTraits;

template <class X>
concept Bindable = requires {
  { ValueTraits<std::remove_cvref_t<X>>::type() } -> std::same_as<ValueType>;
};

namespace detail {
std::string DemangledName(const char* mangled);

template <class T>
std::string_view ComponentName() {
  if constexpr (requires { T::kTypeName; }) {
    return T::kTypeName;
  } else {
    static const std::string name = DemangledName(typeid(T).name());
    return name;
  }
}

template <class T>
ValueType ComponentRefType() {
  ValueType t;
  t.kind = Kind::Component;
  t.refType = ComponentName<T>();
  t.accepts = [](const Component& c) {
    if constexpr (std::is_same_v<T, Component>) {
      return true;  // any component (a cast to itself would compare a reference's address to null)
    } else {
      return dynamic_cast<const T*>(&c) != nullptr;
    }
  };
  t.findOn = [](const GameObject& g) -> Component* { return g.GetComponent<T>(); };
  return t;
}
}  // namespace detail

template <>
struct ValueTraits<bool> {
  static ValueType type() { return {Kind::Bool}; }
  static bool from(const Variant& v, bool& out) {
    out = v.asBool();
    return v.isBool();
  }
  static Variant to(bool x) { return x; }
};

template <class I>
struct ValueTraits<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static ValueType type() { return {Kind::Int}; }
  static bool from(const Variant& v, I& out) {
    out = static_cast<I>(v.asInt());
    return v.isInt();
  }
  static Variant to(I x) { return static_cast<int>(x); }
};

template <class F>
struct ValueTraits<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static ValueType type() { return {Kind::Float}; }
  static bool from(const Variant& v, F& out) {
    out = static_cast<F>(v.asFloat());
    return v.isFloat();
  }
  static Variant to(F x) { return static_cast<float>(x); }
};

template <class E>
struct ValueTraits<E, std::enable_if_t<std::is_enum_v<E>>> {
  static ValueType type() {
    if constexpr (NamedEnum<E>) {
      ValueType t{Kind::Enum};
      t.enumType = &EnumNames<E>::type();
      return t;
    } else {
      return {Kind::Int};
    }
  }
  static bool from(const Variant& v, E& out) {
    out = static_cast<E>(v.asInt());
    return NamedEnum<E> ? v.isEnum() : v.isInt();
  }
  static Variant to(E x) {
    if constexpr (NamedEnum<E>)
      return EnumValue{&EnumNames<E>::type(), static_cast<int>(x)};
    else
      return static_cast<int>(x);
  }
};

template <>
struct ValueTraits<std::string> {
  static ValueType type() { return {Kind::String}; }
  static bool from(const Variant& v, std::string& out) {
    out = v.asString();
    return v.isString();
  }
  static Variant to(const std::string& x) { return x; }
};

/// Parameters only: the view points into the argument, which outlives the call.
template <>
struct ValueTraits<std::string_view> {
  static ValueType type() { return {Kind::String}; }
  static bool from(const Variant& v, std::string_view& out) {
    out = v.asString();
    return v.isString();
  }
  static Variant to(std::string_view x) { return x; }
};

template <class X>
struct PlainValueTraits {
  static bool from(const Variant& v, X& out) {
    if (!v.is<X>()) return false;
    out = v.get<X>();
    return true;
  }
  static Variant to(const X& x) { return x; }
};
template <>
struct ValueTraits<Vector2> : PlainValueTraits<Vector2> {
  static ValueType type() { return {Kind::Vector2}; }
};
template <>
struct ValueTraits<Vector3> : PlainValueTraits<Vector3> {
  static ValueType type() { return {Kind::Vector3}; }
};
template <>
struct ValueTraits<Quaternion> : PlainValueTraits<Quaternion> {
  static ValueType type() { return {Kind::Quaternion}; }
};
template <>
struct ValueTraits<Color> : PlainValueTraits<Color> {
  static ValueType type() { return {Kind::Color}; }
};

template <>
struct ValueTraits<Variant> {
  static ValueType type() { return {Kind::Any}; }
  static bool from(const Variant& v, Variant& out) {
    out = v;
    return true;
  }
  static Variant to(const Variant& x) { return x; }
};

template <>
struct ValueTraits<GameObject*> {
  static ValueType type() { return {Kind::Object}; }
  static bool from(const Variant& v, GameObject*& out) {
    out = v.asGameObject();
    return out || v.isNull();
  }
  static Variant to(const GameObject* x) { return const_cast<GameObject*>(x); }
};
template <>
struct ValueTraits<Ref<GameObject>> {
  static ValueType type() { return {Kind::Object}; }
  static bool from(const Variant& v, Ref<GameObject>& out) {
    out = v.asGameObject();
    return out || v.isNull();
  }
  static Variant to(const Ref<GameObject>& x) { return x.get(); }
};
/// A transform stands for its object (transforms are not objects of their own).
template <>
struct ValueTraits<Transform*> {
  static ValueType type() {
    ValueType t{Kind::Object};
    t.refType = "Transform";
    return t;
  }
  static bool from(const Variant& v, Transform*& out) {
    GameObject* g = v.asGameObject();
    out = g ? &g->transform() : nullptr;
    return g || v.isNull();
  }
  static Variant to(const Transform* x) { return x ? &x->gameObject() : nullptr; }
};

template <class T>
struct ValueTraits<T*, std::enable_if_t<std::is_base_of_v<Component, T>>> {
  static ValueType type() { return detail::ComponentRefType<T>(); }
  static bool from(const Variant& v, T*& out) {
    out = dynamic_cast<T*>(v.asComponent());
    return out || v.isNull();
  }
  static Variant to(const T* x) { return static_cast<Object*>(const_cast<std::remove_const_t<T>*>(x)); }
};
template <class T>
struct ValueTraits<Ref<T>, std::enable_if_t<std::is_base_of_v<Component, T>>> {
  static ValueType type() { return detail::ComponentRefType<T>(); }
  static bool from(const Variant& v, Ref<T>& out) {
    out = dynamic_cast<T*>(v.asComponent());
    return out || v.isNull();
  }
  static Variant to(const Ref<T>& x) { return static_cast<Object*>(const_cast<std::remove_const_t<T>*>(x.get())); }
};

template <class X>
struct ValueTraits<std::vector<X>, std::enable_if_t<Bindable<X> && !std::is_same_v<X, bool>>> {
  static ValueType type() {
    ValueType t = ValueTraits<X>::type();
    t.element = t.kind;
    t.kind = Kind::List;
    return t;
  }
  static bool from(const Variant& v, std::vector<X>& out) {
    if (!v.isList()) return false;
    out.clear();
    for (const Variant& e : v.asList()) {
      X x{};
      if (!ValueTraits<X>::from(e, x)) return false;
      out.push_back(std::move(x));
    }
    return true;
  }
  static Variant to(const std::vector<X>& x) {
    Variant::List l;
    l.reserve(x.size());
    for (const auto& e : x) l.push_back(ValueTraits<X>::to(e));
    return l;
  }
};
/// std::vector<bool> has no references to its entries: copied through a plain vector.
template <>
struct ValueTraits<std::vector<bool>> {
  static ValueType type() { return {Kind::List, Kind::Bool}; }
  static bool from(const Variant& v, std::vector<bool>& out) {
    if (!v.isList()) return false;
    out.clear();
    for (const Variant& e : v.asList()) {
      if (!e.isBool()) return false;
      out.push_back(e.asBool());
    }
    return true;
  }
  static Variant to(const std::vector<bool>& x) {
    Variant::List l;
    for (bool b : x) l.push_back(Variant(b));
    return l;
  }
};

template <class X>
ValueType TypeOfValue() {
  return ValueTraits<std::remove_cvref_t<X>>::type();
}

/// Picks one overload of a member or static function for binding, by its parameter types:
///   t.method("NextTutorial", engine::Overload<float, int>(&GameplayTutorial::NextTutorial));
///   t.method("GetPlayerTeam", engine::Overload<>(&GameManager::GetPlayerTeam));
template <class... A>
struct OverloadOf {
  template <class C, class R>
  constexpr auto operator()(R (C::*fn)(A...)) const {
    return fn;
  }
  template <class C, class R>
  constexpr auto operator()(R (C::*fn)(A...) const) const {
    return fn;
  }
  template <class R>
  constexpr auto operator()(R (*fn)(A...)) const {
    return fn;
  }
};
template <class... A>
inline constexpr OverloadOf<A...> Overload{};

// ---------------------------------------------------------------------------------------------

/// What the room service attaches to an operation bound for remote calls (net/views/Rpc.h).
struct RemoteBinding {
  virtual ~RemoteBinding() = default;
};

struct FieldInfo {
  std::string name;
  ValueType type;
  std::function<Variant(const Component&)> get;
  /// Sets a value already of `type`; empty for read-only fields.
  std::function<bool(Component&, const Variant&, std::string* error)> assign;

  bool readOnly() const { return !assign; }
  /// Converts `v` to the field's type (see ConvertValue) and sets it; false with the reason
  /// ("read-only", "expects Vector3, got string", ...) when it cannot.
  bool set(Component& c, const Variant& v, std::string* error = nullptr) const;
  /// Entry `index` of a list field; false with the reason when it has no such entry.
  bool getEntry(const Component& c, std::size_t index, Variant& out, std::string* error = nullptr) const;
};

struct MethodInfo {
  std::string name;
  std::vector<ValueType> params;
  /// Number of parameters; -1 for an operation that takes any number of values.
  int arity = 0;
  /// Kind::Null when it returns nothing.
  ValueType result;
  bool isStatic = false;
  /// Set for operations bound for remote calls.
  std::shared_ptr<const RemoteBinding> remote;
  /// Calls with arguments already converted to `params`; `self` is null for static operations.
  std::function<bool(Component* self, const std::vector<Variant>& args, Variant* result, std::string* error)> invoke;

  bool remotelyCallable() const { return remote != nullptr; }
  /// How well the arguments fit the parameters (higher is better; -1 when they do not).
  int Fit(const std::vector<Variant>& args, std::string* why = nullptr) const;
  /// Converts the arguments and calls (a static operation ignores `self`); false with the
  /// reason when they do not fit.
  bool call(Component& self, const std::vector<Variant>& args, std::string* error = nullptr,
            Variant* result = nullptr) const;
  bool callStatic(const std::vector<Variant>& args, std::string* error = nullptr, Variant* result = nullptr) const;
  /// "NextTutorial(float, int)".
  std::string Signature() const;
};

/// An event of a component that listeners can be attached to by name.
struct EventInfo {
  std::string name;
  std::vector<ValueType> params;
  /// Attaches a listener that receives the event's arguments as values.
  std::function<void(Component&, std::function<void(const std::vector<Variant>&)>)> addListener;
  std::function<int(const Component&)> listenerCount;
};

struct TypeInfo {
  std::string name;
  int executionOrder = 0;
  bool hasUpdate = false, hasFixedUpdate = false, hasLateUpdate = false, hasOnGUI = false;
  std::vector<MethodInfo> methods;
  std::vector<FieldInfo> fields;
  std::vector<EventInfo> events;
  std::vector<const TypeInfo*> bases;
  /// Adds a component of this type to an object; null for types that cannot be created alone
  /// (abstract ones, or ones without a default constructor).
  Component* (*factory)(GameObject&) = nullptr;

  bool creatable() const { return factory != nullptr; }
  /// Adds a component of this type to the object (awoken at once when the object is active and
  /// no build is open) and returns it; null when the type cannot be created.
  Component* create(GameObject& g) const { return factory ? factory(g) : nullptr; }

  const FieldInfo* findField(std::string_view n) const;
  const EventInfo* findEvent(std::string_view n) const;
  /// The first operation with this name.
  const MethodInfo* findMethod(std::string_view n) const;
  /// Every overload of the operation.
  std::vector<const MethodInfo*> findMethods(std::string_view n) const;
  /// The overload that best fits the arguments (the first bound among equals); null with the
  /// reason, naming the type, the operation and the argument kinds given, when none fits.
  const MethodInfo* resolve(std::string_view n, const std::vector<Variant>& args, bool staticOnly,
                            std::string* error = nullptr) const;
  /// Calls the fitting overload on `self`.
  bool Invoke(Component& self, std::string_view n, const std::vector<Variant>& args, Variant* result = nullptr,
              std::string* error = nullptr) const;
  /// Calls the fitting static overload, without an instance.
  bool InvokeStatic(std::string_view n, const std::vector<Variant>& args, Variant* result = nullptr,
                    std::string* error = nullptr) const;
  /// True for this type and the types it names as bases.
  bool is(std::string_view typeName) const;
};

/// The component type of this name among every type linked into the program (the first one
/// registered when two share a name), or null.
const TypeInfo* FindType(std::string_view name);
/// Every registered type, in name order.
std::vector<const TypeInfo*> AllTypes();
/// Names registered by more than one type (component classes of different namespaces).
std::vector<std::string> AmbiguousTypeNames();
void RegisterType(const TypeInfo& t);

// ---------------------------------------------------------------------------------------------

namespace detail {
template <class... A>
std::vector<ValueType> ParamTypes() {
  return {TypeOfValue<A>()...};
}

/// Calls fn(self, converted args...) and stores the result.
template <class R, class... A, class Fn, std::size_t... I>
bool CallWith(Fn&& fn, const std::vector<Variant>& args, Variant* result, std::string* error,
              std::index_sequence<I...>) {
  std::tuple<std::remove_cvref_t<A>...> values;
  std::size_t bad = 0;
  bool ok = true;
  ((ok = ok && (ValueTraits<std::remove_cvref_t<A>>::from(args[I], std::get<I>(values)) || ((bad = I + 1), false))),
   ...);
  if (!ok) {
    if (error) *error = "argument " + std::to_string(bad) + " does not fit";
    return false;
  }
  if constexpr (std::is_void_v<R> || !Bindable<R>) {
    fn(std::get<I>(values)...);
    if (result) *result = Variant();
  } else {
    auto r = fn(std::get<I>(values)...);
    if (result) *result = ValueTraits<std::remove_cvref_t<R>>::to(r);
  }
  return true;
}

template <class R>
ValueType ResultType() {
  if constexpr (std::is_void_v<R> || !Bindable<R>)
    return {};
  else
    return TypeOfValue<R>();
}
}  // namespace detail

template <class T>
class TypeBuilder {
 public:
  explicit TypeBuilder(TypeInfo& info) : info_(info) {}

  /// A field bound to a data member (of T or of a base class of T).
  template <class F, class C>
  requires std::is_base_of_v<C, T> TypeBuilder& field(std::string name, F C::*member) {
    using D = std::remove_cv_t<F>;
    static_assert(Bindable<D>, "a bound field must be of a bindable type (see ValueTraits)");
    FieldInfo f;
    f.name = std::move(name);
    f.type = TypeOfValue<D>();
    f.get = [member](const Component& c) { return ValueTraits<D>::to(static_cast<const T&>(c).*member); };
    if constexpr (!std::is_const_v<F>) {
      f.assign = [member](Component& c, const Variant& v, std::string* error) {
        D value{};
        if (!ValueTraits<D>::from(v, value)) {
          if (error) *error = "value does not fit";
          return false;
        }
        static_cast<T&>(c).*member = std::move(value);
        return true;
      };
    }
    return addField(std::move(f));
  }

  /// A read-only field computed by a function of the component.
  template <class G>
  TypeBuilder& property(std::string name, G getter) {
    using D = std::remove_cvref_t<std::invoke_result_t<G, const T&>>;
    static_assert(Bindable<D>, "a bound property must be of a bindable type (see ValueTraits)");
    FieldInfo f;
    f.name = std::move(name);
    f.type = TypeOfValue<D>();
    f.get = [getter](const Component& c) { return ValueTraits<D>::to(std::invoke(getter, static_cast<const T&>(c))); };
    return addField(std::move(f));
  }

  /// A field read and written through functions: the getter takes the component; the setter
  /// takes the component and the value, and may return false to refuse it (a setter that also
  /// takes a std::string* says why).
  template <class G, class S>
  TypeBuilder& property(std::string name, G getter, S setter) {
    using D = std::remove_cvref_t<std::invoke_result_t<G, const T&>>;
    property(name, getter);
    FieldInfo& f = info_.fields[fieldIndex(name)];
    f.assign = [setter](Component& c, const Variant& v, std::string* error) {
      D value{};
      if (!ValueTraits<D>::from(v, value)) {
        if (error) *error = "value does not fit";
        return false;
      }
      if constexpr (std::is_invocable_v<S, T&, D, std::string*>) {
        return static_cast<bool>(std::invoke(setter, static_cast<T&>(c), std::move(value), error));
      } else if constexpr (std::is_same_v<std::invoke_result_t<S, T&, D>, bool>) {
        if (!std::invoke(setter, static_cast<T&>(c), std::move(value))) {
          if (error) *error = "the value was refused";
          return false;
        }
      } else {
        std::invoke(setter, static_cast<T&>(c), std::move(value));
      }
      return true;
    };
    return *this;
  }

  /// An operation bound to a member function (of T or of a base class of T).
  template <class C, class R, class... A>
  requires std::is_base_of_v<C, T> TypeBuilder& method(std::string name, R (C::*fn)(A...)) {
    return bindMember<R, A...>(std::move(name), [fn](T& self, auto&&... a) -> decltype(auto) {
      return (self.*fn)(std::forward<decltype(a)>(a)...);
    });
  }
  template <class C, class R, class... A>
  requires std::is_base_of_v<C, T> TypeBuilder& method(std::string name, R (C::*fn)(A...) const) {
    return bindMember<R, A...>(std::move(name), [fn](T& self, auto&&... a) -> decltype(auto) {
      return (self.*fn)(std::forward<decltype(a)>(a)...);
    });
  }

  /// A static operation: callable through the type, without an instance.
  template <class R, class... A>
  TypeBuilder& method(std::string name, R (*fn)(A...)) {
    static_assert((Bindable<A> && ...), "parameters of a bound operation must be of bindable types (see ValueTraits)");
    MethodInfo m;
    m.name = std::move(name);
    m.params = detail::ParamTypes<A...>();
    m.arity = sizeof...(A);
    m.result = detail::ResultType<R>();
    m.isStatic = true;
    m.invoke = [fn](Component*, const std::vector<Variant>& args, Variant* result, std::string* error) {
      return detail::CallWith<R, A...>(fn, args, result, error, std::index_sequence_for<A...>{});
    };
    return addMethod(std::move(m));
  }

  /// An operation given as a function of the component and the raw arguments (`arity` of
  /// them, or any number with -1); it returns false when they do not fit.
  TypeBuilder& method(std::string name, int arity, std::function<bool(T&, const std::vector<Variant>&)> fn) {
    MethodInfo m;
    m.name = std::move(name);
    m.arity = arity;
    if (arity > 0) m.params.assign(static_cast<std::size_t>(arity), ValueType{Kind::Any});
    m.invoke = [fn = std::move(fn)](Component* self, const std::vector<Variant>& args, Variant* result,
                                    std::string* error) {
      if (result) *result = Variant();
      if (fn(static_cast<T&>(*self), args)) return true;
      if (error) *error = "the arguments do not fit";
      return false;
    };
    return addMethod(std::move(m));
  }

  /// An event (of T or of a base class of T) that data files attach listeners to by name.
  template <class C, class... A>
  requires std::is_base_of_v<C, T> TypeBuilder& event(std::string name, Event<A...> C::*member) {
    static_assert((Bindable<A> && ...), "arguments of a bound event must be of bindable types (see ValueTraits)");
    EventInfo e;
    e.name = std::move(name);
    e.params = detail::ParamTypes<A...>();
    e.addListener = [member](Component& c, std::function<void(const std::vector<Variant>&)> fn) {
      (static_cast<T&>(c).*member).AddListener([fn = std::move(fn)](A... args) {
        fn(std::vector<Variant>{ValueTraits<std::remove_cvref_t<A>>::to(args)...});
      });
    };
    e.listenerCount = [member](const Component& c) {
      return static_cast<int>((static_cast<const T&>(c).*member).listenerCount());
    };
    for (auto& old : info_.events)
      if (old.name == e.name) {
        old = std::move(e);
        return *this;
      }
    info_.events.push_back(std::move(e));
    return *this;
  }

  /// Takes over the fields, operations (remote calls included) and events of a base component
  /// type; what T binds under the same name (the same parameters, for operations) replaces them.
  template <class B>
  TypeBuilder& inherit();

  /// Adds a field; one bound before under the same name is replaced.
  TypeBuilder& addField(FieldInfo f) {
    for (auto& old : info_.fields)
      if (old.name == f.name) {
        old = std::move(f);
        return *this;
      }
    info_.fields.push_back(std::move(f));
    return *this;
  }
  /// Adds an operation; one bound before under the same name and parameters is replaced, one
  /// with other parameters stays as another overload.
  TypeBuilder& addMethod(MethodInfo m) {
    for (auto& old : info_.methods)
      if (old.name == m.name && old.params == m.params && old.arity == m.arity) {
        old = std::move(m);
        return *this;
      }
    info_.methods.push_back(std::move(m));
    return *this;
  }

  TypeInfo& info() { return info_; }

 private:
  template <class R, class... A, class Fn>
  TypeBuilder& bindMember(std::string name, Fn fn) {
    static_assert((Bindable<A> && ...), "parameters of a bound operation must be of bindable types (see ValueTraits)");
    MethodInfo m;
    m.name = std::move(name);
    m.params = detail::ParamTypes<A...>();
    m.arity = sizeof...(A);
    m.result = detail::ResultType<R>();
    m.invoke = [fn](Component* self, const std::vector<Variant>& args, Variant* result, std::string* error) {
      T& t = static_cast<T&>(*self);
      auto call = [&](auto&&... a) -> decltype(auto) { return fn(t, std::forward<decltype(a)>(a)...); };
      return detail::CallWith<R, A...>(call, args, result, error, std::index_sequence_for<A...>{});
    };
    return addMethod(std::move(m));
  }
  std::size_t fieldIndex(std::string_view name) const {
    for (std::size_t i = 0; i < info_.fields.size(); ++i)
      if (info_.fields[i].name == name) return i;
    return 0;
  }

  TypeInfo& info_;
};

/// Access to the members of component classes for the type builder (befriended by HUNT_COMPONENT).
struct TypeAccess {
  template <class T>
  static void fill(TypeInfo& info) {
    info.name = std::string(T::kTypeName);
    if constexpr (requires { T::kExecutionOrder; }) info.executionOrder = T::kExecutionOrder;
    info.hasUpdate = !std::is_same_v<decltype(&T::Update), void (Component::*)()>;
    info.hasFixedUpdate = !std::is_same_v<decltype(&T::FixedUpdate), void (Component::*)()>;
    info.hasLateUpdate = !std::is_same_v<decltype(&T::LateUpdate), void (Component::*)()>;
    info.hasOnGUI = !std::is_same_v<decltype(&T::OnGUI), void (Component::*)()>;
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
      info.factory = [](GameObject& g) -> Component* { return g.AddComponent<T>(); };
    TypeBuilder<T> b(info);
    b.property(
        "enabled", [](const T& c) { return c.enabled(); }, [](T& c, bool e) { c.setEnabled(e); });
    if constexpr (requires(TypeBuilder<T> & tb) { T::Reflect(tb); }) T::Reflect(b);
  }
};

template <class T>
const TypeInfo& TypeOf() {
  static const TypeInfo* info = [] {
    auto* t = new TypeInfo();  // lives for the whole process, like the class itself
    TypeAccess::fill<T>(*t);
    RegisterType(*t);
    return t;
  }();
  return *info;
}

template <class T>
template <class B>
TypeBuilder<T>& TypeBuilder<T>::inherit() {
  static_assert(std::is_base_of_v<B, T>, "inherit<B>() needs B to be a base class of T");
  const TypeInfo& b = TypeOf<B>();
  info_.bases.push_back(&b);
  auto has = [](const auto& list, auto&& same) {
    for (const auto& x : list)
      if (same(x)) return true;
    return false;
  };
  for (const auto& f : b.fields)
    if (!has(info_.fields, [&](const FieldInfo& x) { return x.name == f.name; })) info_.fields.push_back(f);
  for (const auto& m : b.methods)
    if (!has(info_.methods,
             [&](const MethodInfo& x) { return x.name == m.name && x.params == m.params && x.arity == m.arity; }))
      info_.methods.push_back(m);
  for (const auto& e : b.events)
    if (!has(info_.events, [&](const EventInfo& x) { return x.name == e.name; })) info_.events.push_back(e);
  return *this;
}

namespace detail {
/// Enters a component type in the table during static initialisation.
template <class T>
struct Registrar {
  Registrar() { (void)TypeOf<T>(); }
};
}  // namespace detail

}  // namespace engine

#define HUNT_COMPONENT(T)                                                               \
 public:                                                                                \
  static constexpr std::string_view kTypeName = #T;                                     \
  const ::engine::TypeInfo& typeInfo() const override { return ::engine::TypeOf<T>(); } \
  friend struct ::engine::TypeAccess;                                                   \
                                                                                        \
 private:                                                                               \
  static inline const ::engine::detail::Registrar<T> huntTypeRegistrar_{};

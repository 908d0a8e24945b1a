#pragma once
// Type facts of component classes: the type's name, its execution order, which frame events it
// overrides, and the fields and operations it binds by name. Bound operations are what delayed
// calls by name, widget listeners set up in scenes and the scenario driver call; bound fields are
// what the scenario driver and debugging tools read.
//
// A component class starts with HUNT_COMPONENT(ClassName). It may declare
//   static constexpr int kExecutionOrder = -998;          // earlier than the default 0
//   static void Reflect(engine::TypeBuilder<ClassName>& t) {
//     t.method("CheckGameStatus", &ClassName::CheckGameStatus);
//     t.field("coins", &ClassName::coins);
//   }

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/Object.h"

namespace engine {

/// A loosely typed value: arguments of bound operations and values of bound fields.
struct Variant {
  using List = std::vector<Variant>;
  std::variant<std::monostate, bool, int, float, std::string, Vector3, Ref<Object>, std::shared_ptr<List>> v;

  Variant() = default;
  Variant(bool b) : v(b) {}
  Variant(int i) : v(i) {}
  Variant(float f) : v(f) {}
  Variant(double d) : v(static_cast<float>(d)) {}
  Variant(const char* s) : v(std::string(s)) {}
  Variant(std::string s) : v(std::move(s)) {}
  Variant(Vector3 p) : v(p) {}
  Variant(Object* o) : v(Ref<Object>(o)) {}
  Variant(List l) : v(std::make_shared<List>(std::move(l))) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v) || (isObject() && !asObject()); }
  bool isBool() const { return std::holds_alternative<bool>(v); }
  bool isInt() const { return std::holds_alternative<int>(v); }
  bool isFloat() const { return std::holds_alternative<float>(v); }
  bool isString() const { return std::holds_alternative<std::string>(v); }
  bool isObject() const { return std::holds_alternative<Ref<Object>>(v); }
  bool isList() const { return std::holds_alternative<std::shared_ptr<List>>(v); }
  bool asBool() const { return isBool() ? std::get<bool>(v) : (isInt() ? std::get<int>(v) != 0 : false); }
  int asInt() const { return isInt() ? std::get<int>(v) : (isFloat() ? static_cast<int>(std::get<float>(v)) : (isBool() ? int(std::get<bool>(v)) : 0)); }
  float asFloat() const { return isFloat() ? std::get<float>(v) : (isInt() ? static_cast<float>(std::get<int>(v)) : 0.0f); }
  const std::string& asString() const;
  Object* asObject() const { return isObject() ? std::get<Ref<Object>>(v).get() : nullptr; }
  const List& asList() const;
  std::string ToString() const;
};

struct MethodInfo {
  std::string name;
  int arity = 0;
  /// Calls the operation; false (with `error` set) when the arguments do not fit.
  std::function<bool(Component&, const std::vector<Variant>&, std::string* error)> call;
};

struct FieldInfo {
  std::string name;
  std::function<Variant(const Component&)> get;
  std::function<bool(Component&, const Variant&)> set;  // empty for read-only fields
  /// For enumerations: the name of a value (empty otherwise).
  std::function<std::string(int)> enumName;
};

struct TypeInfo {
  std::string name;
  int executionOrder = 0;
  bool hasUpdate = false, hasFixedUpdate = false, hasLateUpdate = false, hasOnGUI = false;
  std::vector<MethodInfo> methods;
  std::vector<FieldInfo> fields;
  std::vector<const TypeInfo*> bases;

  const MethodInfo* findMethod(std::string_view n) const;
  const FieldInfo* findField(std::string_view n) const;
  /// True for this type and the types it names as bases.
  bool is(std::string_view typeName) const;
};

/// Looks up a component type by name among the types used so far in this process.
const TypeInfo* FindType(std::string_view name);
void RegisterType(const TypeInfo& t);

/// Optional names of an enumeration's values, for fields of that type.
template <class E>
struct EnumNames {
  static std::string name(int v) { return std::to_string(v); }
};

namespace detail {
template <class X>
struct ArgOf {
  static bool from(const Variant& v, X& out) {
    using D = std::decay_t<X>;
    if constexpr (std::is_same_v<D, bool>) {
      if (!v.isBool() && !v.isInt()) return false;
      out = v.asBool();
    } else if constexpr (std::is_enum_v<D>) {
      if (!v.isInt()) return false;
      out = static_cast<D>(v.asInt());
    } else if constexpr (std::is_integral_v<D>) {
      if (!v.isInt()) return false;
      out = static_cast<D>(v.asInt());
    } else if constexpr (std::is_floating_point_v<D>) {
      if (!v.isFloat() && !v.isInt()) return false;
      out = static_cast<D>(v.asFloat());
    } else if constexpr (std::is_same_v<D, std::string>) {
      if (!v.isString()) return false;
      out = v.asString();
    } else if constexpr (std::is_same_v<D, Vector3>) {
      if (!std::holds_alternative<Vector3>(v.v)) return false;
      out = std::get<Vector3>(v.v);
    } else if constexpr (std::is_same_v<D, Variant>) {
      out = v;
    } else if constexpr (std::is_pointer_v<D>) {
      using P = std::remove_pointer_t<D>;
      if (v.isNull()) { out = nullptr; return true; }
      auto* p = dynamic_cast<P*>(v.asObject());
      if (!p) return false;
      out = p;
    } else {
      static_assert(sizeof(D) == 0, "unsupported argument type of a bound operation");
    }
    return true;
  }
};

template <class X>
Variant ToVariant(const X& x) {
  using D = std::decay_t<X>;
  if constexpr (std::is_same_v<D, bool>) return Variant(x);
  else if constexpr (std::is_enum_v<D>) return Variant(static_cast<int>(x));
  else if constexpr (std::is_integral_v<D>) return Variant(static_cast<int>(x));
  else if constexpr (std::is_floating_point_v<D>) return Variant(static_cast<float>(x));
  else if constexpr (std::is_same_v<D, std::string>) return Variant(x);
  else if constexpr (std::is_same_v<D, Vector3>) return Variant(x);
  else if constexpr (std::is_pointer_v<D>) return Variant(static_cast<Object*>(const_cast<std::remove_const_t<std::remove_pointer_t<D>>*>(x)));
  else if constexpr (requires { x.get(); static_cast<Object*>(x.get()); }) return Variant(static_cast<Object*>(x.get()));
  else if constexpr (requires { x.begin(); x.end(); x.size(); }) {
    Variant::List l;
    for (const auto& e : x) l.push_back(ToVariant(e));
    return Variant(std::move(l));
  } else if constexpr (requires { x.gameObject(); }) return Variant(static_cast<Object*>(&x.gameObject()));
  else static_assert(sizeof(D) == 0, "unsupported field type");
}
}  // namespace detail

template <class T>
class TypeBuilder {
 public:
  explicit TypeBuilder(TypeInfo& info) : info_(info) {}

  template <class R, class... A>
  TypeBuilder& method(std::string name, R (T::*fn)(A...)) {
    MethodInfo m;
    m.name = std::move(name);
    m.arity = sizeof...(A);
    m.call = [fn](Component& c, const std::vector<Variant>& args, std::string* error) {
      if (args.size() != sizeof...(A)) {
        if (error) *error = "expects " + std::to_string(sizeof...(A)) + " argument(s), got " + std::to_string(args.size());
        return false;
      }
      return callWith(static_cast<T&>(c), fn, args, error, std::index_sequence_for<A...>{});
    };
    info_.methods.push_back(std::move(m));
    return *this;
  }

  /// A bound operation given as a function of the component and the raw arguments.
  TypeBuilder& method(std::string name, int arity, std::function<bool(T&, const std::vector<Variant>&)> fn) {
    MethodInfo m;
    m.name = std::move(name);
    m.arity = arity;
    m.call = [fn = std::move(fn), arity](Component& c, const std::vector<Variant>& args, std::string* error) {
      if (arity >= 0 && static_cast<int>(args.size()) != arity) {
        if (error) *error = "wrong number of arguments";
        return false;
      }
      bool ok = fn(static_cast<T&>(c), args);
      if (!ok && error) *error = "arguments do not fit";
      return ok;
    };
    info_.methods.push_back(std::move(m));
    return *this;
  }

  template <class F>
  TypeBuilder& field(std::string name, F T::*member) {
    FieldInfo f;
    f.name = std::move(name);
    f.get = [member](const Component& c) { return detail::ToVariant(static_cast<const T&>(c).*member); };
    if constexpr (std::is_arithmetic_v<F> || std::is_enum_v<F> || std::is_same_v<F, std::string> || std::is_same_v<F, Vector3>) {
      f.set = [member](Component& c, const Variant& v) {
        F value{};
        if (!detail::ArgOf<F>::from(v, value)) return false;
        static_cast<T&>(c).*member = value;
        return true;
      };
    }
    if constexpr (std::is_enum_v<F>) f.enumName = [](int v) { return EnumNames<F>::name(v); };
    info_.fields.push_back(std::move(f));
    return *this;
  }

  /// A read-only field computed by a function.
  template <class G>
  TypeBuilder& property(std::string name, G getter) {
    FieldInfo f;
    f.name = std::move(name);
    f.get = [getter](const Component& c) { return detail::ToVariant(getter(static_cast<const T&>(c))); };
    info_.fields.push_back(std::move(f));
    return *this;
  }

  /// Takes over the fields and operations of a base component type.
  template <class B>
  TypeBuilder& inherit();

 private:
  template <class R, class... A, std::size_t... I>
  static bool callWith(T& self, R (T::*fn)(A...), const std::vector<Variant>& args, std::string* error,
                       std::index_sequence<I...>) {
    std::tuple<std::decay_t<A>...> values;
    bool ok = true;
    std::size_t bad = 0;
    ((ok = ok && (detail::ArgOf<std::decay_t<A>>::from(args[I], std::get<I>(values)) || ((bad = I + 1), false))), ...);
    if (!ok) {
      if (error) *error = "argument " + std::to_string(bad) + " has the wrong type (" + args[bad - 1].ToString() + ")";
      return false;
    }
    (self.*fn)(std::get<I>(values)...);
    return true;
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
    if constexpr (requires(TypeBuilder<T>& b) { T::Reflect(b); }) {
      TypeBuilder<T> b(info);
      T::Reflect(b);
    }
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
  const TypeInfo& b = TypeOf<B>();
  info_.bases.push_back(&b);
  for (const auto& m : b.methods) info_.methods.push_back(m);
  for (const auto& f : b.fields) info_.fields.push_back(f);
  return *this;
}

}  // namespace engine

#define HUNT_COMPONENT(T)                                                      \
 public:                                                                       \
  static constexpr std::string_view kTypeName = #T;                            \
  const ::engine::TypeInfo& typeInfo() const override { return ::engine::TypeOf<T>(); } \
  friend struct ::engine::TypeAccess;                                          \
                                                                               \
 private:

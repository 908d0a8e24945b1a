#pragma once
// Remote calls: targets, argument conversion and the binding of receivers in the type table.
//
// A component type names its remotely callable operations, usually in its Reflect:
//
//   static void Reflect(engine::TypeBuilder<NetworkPlayer>& t) {
//     net::Rpc(t, "SetModelIndex", &NetworkPlayer::SetModelIndex);     // void SetModelIndex(int)
//     net::Rpc(t, "RPC_GetDamage", &NetworkPlayer::RPC_GetDamage);     // (float, net::Player*)
//   }
//
// A call is addressed by the receiving operation's name and reaches every component of the
// network view's object that registered that name. Parameter types: bool, byte (uint8_t), int,
// int64_t, float, double, std::string, Vector3, Quaternion, enumerations (sent as int),
// net::Player* (sent as the player's actor number, arriving as that player, or null), the typed
// arrays of net/Value.h (std::vector<int32_t>, std::vector<std::string>, ...), ValueArray,
// Hashtable and Value (anything). An optional last parameter `const net::RpcInfo&` receives the
// sender and the send time. Arguments keep their types: an int parameter accepts only an int. A
// call whose arguments do not convert is logged and dropped.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "net/Value.h"
#include "net/client/Player.h"

namespace net {

class NetworkView;
class RoomClient;

/// Who runs a remote call.
enum class RpcTarget : uint8_t {
  All,                   ///< everyone; the sender runs it at once, before RPC returns
  Others,                ///< everyone but the sender
  MasterClient,          ///< the master client; at once when the sender is the master
  AllBuffered,           ///< All, and kept for players who join later
  AllViaServer,          ///< everyone, the sender too, in the order the server relays
  OthersBuffered,        ///< Others, and kept for players who join later
  AllBufferedViaServer,  ///< AllViaServer, and kept for players who join later
};
const char* RpcTargetName(RpcTarget target);

/// What a receiver may learn about a call.
struct RpcInfo {
  Player* sender = nullptr;     ///< null when the sender is no longer in the room
  double sentServerTime = 0;    ///< the sender's server time when it sent the call
  NetworkView* view = nullptr;  ///< the receiving view
  RoomClient* client = nullptr;
};

namespace rpc {

/// Resolves a player argument on the receiving client (null when unknown there).
Player* ResolvePlayer(const RpcInfo& info, ActorNumber actor);
/// "argument 2 is string, expected int".
std::string ArgumentError(std::size_t index, const Value& got, const char* expected);

template <class D>
constexpr const char* ExpectedName() {
  if constexpr (std::is_same_v<D, bool>)
    return "bool";
  else if constexpr (std::is_same_v<D, uint8_t>)
    return "byte";
  else if constexpr (std::is_enum_v<D>)
    return "int (enumeration)";
  else if constexpr (std::is_same_v<D, int32_t>)
    return "int";
  else if constexpr (std::is_same_v<D, int64_t>)
    return "long";
  else if constexpr (std::is_same_v<D, float>)
    return "float";
  else if constexpr (std::is_same_v<D, double>)
    return "double";
  else if constexpr (std::is_same_v<D, std::string>)
    return "string";
  else if constexpr (std::is_same_v<D, Vector3>)
    return "vector";
  else if constexpr (std::is_same_v<D, Quaternion>)
    return "quaternion";
  else if constexpr (std::is_same_v<D, Player*>)
    return "player";
  else if constexpr (std::is_same_v<D, ByteArray>)
    return "byte[]";
  else if constexpr (std::is_same_v<D, BoolArray>)
    return "bool[]";
  else if constexpr (std::is_same_v<D, IntArray>)
    return "int[]";
  else if constexpr (std::is_same_v<D, LongArray>)
    return "long[]";
  else if constexpr (std::is_same_v<D, FloatArray>)
    return "float[]";
  else if constexpr (std::is_same_v<D, DoubleArray>)
    return "double[]";
  else if constexpr (std::is_same_v<D, StringArray>)
    return "string[]";
  else if constexpr (std::is_same_v<D, Vector3Array>)
    return "vector[]";
  else if constexpr (std::is_same_v<D, QuaternionArray>)
    return "quaternion[]";
  else if constexpr (std::is_same_v<D, ValueArray>)
    return "array";
  else if constexpr (std::is_same_v<D, Hashtable>)
    return "map";
  else if constexpr (std::is_same_v<D, Value>)
    return "any";
  else
    return "?";
}

/// Reads a parameter of type D from a received argument; false when the type does not match.
template <class D>
bool FromValue(const Value& v, D& out, const RpcInfo& info) {
  if constexpr (std::is_same_v<D, Value>) {
    out = v;
    return true;
  } else if constexpr (std::is_same_v<D, double>) {
    if (v.tryGetDouble(out)) return true;
    float f = 0;
    if (!v.tryGetFloat(f)) return false;
    out = f;
    return true;
  } else if constexpr (std::is_enum_v<D>) {
    int32_t i = 0;
    uint8_t b = 0;
    if (v.tryGetInt(i))
      out = static_cast<D>(i);
    else if (v.tryGetByte(b))
      out = static_cast<D>(b);
    else
      return false;
    return true;
  } else if constexpr (std::is_same_v<D, Player*>) {
    if (v.isNull()) {
      out = nullptr;
      return true;
    }
    PlayerRef ref;
    if (!v.tryGetPlayerRef(ref)) return false;
    out = ResolvePlayer(info, ref.actorNumber);
    return true;
  } else if constexpr (std::is_same_v<D, Hashtable>) {
    if (!v.isMap()) return false;
    out = v.asMap();
    return true;
  } else if constexpr (std::is_same_v<D, bool> || std::is_same_v<D, uint8_t> || std::is_same_v<D, int32_t> ||
                       std::is_same_v<D, int64_t> || std::is_same_v<D, float> || std::is_same_v<D, std::string> ||
                       std::is_same_v<D, Vector3> || std::is_same_v<D, Quaternion> || std::is_same_v<D, ByteArray> ||
                       std::is_same_v<D, BoolArray> || std::is_same_v<D, IntArray> || std::is_same_v<D, LongArray> ||
                       std::is_same_v<D, FloatArray> || std::is_same_v<D, DoubleArray> ||
                       std::is_same_v<D, StringArray> || std::is_same_v<D, Vector3Array> ||
                       std::is_same_v<D, QuaternionArray> || std::is_same_v<D, ValueArray>) {
    const D* p = v.getIf<D>();
    if (!p) return false;
    out = *p;
    return true;
  } else {
    static_assert(sizeof(D) == 0, "unsupported parameter type of a remote call");
    return false;
  }
}

/// Turns an argument of a call into the Value that travels.
template <class T>
Value ToValue(const T& x) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, Value>)
    return x;
  else if constexpr (std::is_same_v<D, std::nullptr_t>)
    return Value();
  else if constexpr (std::is_same_v<D, bool>)
    return Value(x);
  else if constexpr (std::is_same_v<D, uint8_t>)
    return Value::Byte(x);
  else if constexpr (std::is_enum_v<D>)
    return Value::Int(static_cast<int32_t>(x));
  else if constexpr (std::is_same_v<D, int32_t>)
    return Value::Int(x);
  else if constexpr (std::is_same_v<D, int64_t>)
    return Value::Long(x);
  else if constexpr (std::is_same_v<D, float> || std::is_same_v<D, double>)
    return Value(x);
  else if constexpr (std::is_pointer_v<D> && std::is_base_of_v<Player, std::remove_cv_t<std::remove_pointer_t<D>>>)
    return x ? Value::Player(x->ActorNumber()) : Value();
  else if constexpr (std::is_convertible_v<const D&, std::string_view>)
    return Value(std::string(std::string_view(x)));
  else if constexpr (std::is_constructible_v<Value, D>)
    return Value(x);
  else
    static_assert(sizeof(D) == 0, "unsupported argument type of a remote call");
}

template <class... A>
ValueArray ToValues(const A&... args) {
  ValueArray out;
  out.reserve(sizeof...(A));
  (out.push_back(ToValue(args)), ...);
  return out;
}

}  // namespace rpc

/// One remotely callable operation of a component type. It is the remote binding of the
/// operation of the same name in the type's table, so it is inherited with the operation
/// (TypeBuilder::inherit) and the same operation also serves Invoke, widget listeners and every
/// other call by name.
struct RpcMethod : engine::RemoteBinding {
  std::string name;
  int arity = 0;  ///< parameters that travel (a trailing RpcInfo is not counted)
  /// Converts the arguments and calls; false with `error` set when they do not fit.
  std::function<bool(engine::Component&, const ValueArray&, const RpcInfo&, std::string* error)> invoke;
};

/// The remote call `name` of a component type (inherited ones included) that takes `arity`
/// arguments, or else its first remote call of that name (which then reports the mismatch);
/// null when the type has no remote call of that name.
const RpcMethod* FindRpc(const engine::TypeInfo& type, std::string_view name, std::size_t arity);

/// What a receiver learns about a call made on this client through the type table rather than
/// over the network: the local player as the sender, the component's own view, the time now.
RpcInfo LocalRpcInfo(engine::Component& c);

namespace rpc {
/// A value of the type table as it would travel (int to int, float to float, lists to arrays).
Value ValueFromVariant(const engine::Variant& v);
}  // namespace rpc

namespace rpc::detail {

template <class... A>
struct LastIsInfo : std::false_type {};
template <class A0>
struct LastIsInfo<A0> : std::is_same<std::decay_t<A0>, RpcInfo> {};
template <class A0, class A1, class... Rest>
struct LastIsInfo<A0, A1, Rest...> : LastIsInfo<A1, Rest...> {};

template <bool WithInfo, class Params, class Call, std::size_t... I>
bool InvokeWith(Call&& call, const ValueArray& args, const RpcInfo& info, std::string* error,
                std::index_sequence<I...>) {
  if (args.size() != sizeof...(I)) {
    if (error) *error = "expects " + std::to_string(sizeof...(I)) + " argument(s), got " + std::to_string(args.size());
    return false;
  }
  std::tuple<std::decay_t<std::tuple_element_t<I, Params>>...> values;
  constexpr std::array<const char*, sizeof...(I)> names{
      ExpectedName<std::decay_t<std::tuple_element_t<I, Params>>>()...};
  std::size_t bad = 0;
  bool ok = true;
  ((ok = ok && (FromValue(args[I], std::get<I>(values), info) || ((bad = I + 1), false))), ...);
  if (!ok) {
    if (error) *error = ArgumentError(bad, args[bad - 1], names[bad - 1]);
    return false;
  }
  if constexpr (WithInfo)
    call(std::get<I>(values)..., info);
  else
    call(std::get<I>(values)...);
  return true;
}

template <class T, class Fn, class... A>
std::shared_ptr<RpcMethod> MakeMethod(std::string name, Fn fn) {
  constexpr bool withInfo = LastIsInfo<A...>::value;
  constexpr std::size_t n = withInfo ? sizeof...(A) - 1 : sizeof...(A);
  auto m = std::make_shared<RpcMethod>();
  m->name = std::move(name);
  m->arity = static_cast<int>(n);
  m->invoke = [fn](engine::Component& c, const ValueArray& args, const RpcInfo& info, std::string* error) {
    T& self = static_cast<T&>(c);
    auto call = [&](auto&&... xs) { (self.*fn)(std::forward<decltype(xs)>(xs)...); };
    return InvokeWith<withInfo, std::tuple<A...>>(call, args, info, error, std::make_index_sequence<n>{});
  };
  return m;
}

/// The type table's view of a parameter: its own kind where the table knows the type, else any
/// value, converted as it would travel.
template <class D>
engine::ValueType LocalParamType() {
  if constexpr (engine::Bindable<D>)
    return engine::TypeOfValue<D>();
  else
    return engine::ValueType{engine::Kind::Any};
}
template <class D>
bool FromLocal(const engine::Variant& v, D& out, const RpcInfo& info) {
  if constexpr (engine::Bindable<D>)
    return engine::ValueTraits<D>::from(v, out);
  else
    return FromValue(ValueFromVariant(v), out, info);
}

/// The operation of the type table that runs the remote call's function here, with arguments
/// given as values of the table.
template <class T, class Fn, class... A>
engine::MethodInfo MakeLocalMethod(std::string name, Fn fn) {
  constexpr bool withInfo = LastIsInfo<A...>::value;
  constexpr std::size_t n = withInfo ? sizeof...(A) - 1 : sizeof...(A);
  using Params = std::tuple<std::decay_t<A>...>;
  engine::MethodInfo m;
  m.name = std::move(name);
  m.arity = static_cast<int>(n);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    m.params = {LocalParamType<std::tuple_element_t<I, Params>>()...};
  }
  (std::make_index_sequence<n>{});
  m.invoke = [fn](engine::Component* c, const std::vector<engine::Variant>& args, engine::Variant* result,
                  std::string* error) {
    if (result) *result = engine::Variant();
    T& self = static_cast<T&>(*c);
    const RpcInfo info = LocalRpcInfo(self);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::tuple<std::tuple_element_t<I, Params>...> values;
      std::size_t bad = 0;
      bool ok = true;
      ((ok = ok && (FromLocal(args[I], std::get<I>(values), info) || ((bad = I + 1), false))), ...);
      if (!ok) {
        if (error) *error = "argument " + std::to_string(bad) + " does not fit";
        return false;
      }
      if constexpr (withInfo)
        (self.*fn)(std::get<I>(values)..., info);
      else
        (self.*fn)(std::get<I>(values)...);
      return true;
    }
    (std::make_index_sequence<n>{});
  };
  return m;
}

template <class T, class Fn, class... A>
void BindRpc(engine::TypeBuilder<T>& builder, std::string name, Fn fn) {
  engine::MethodInfo m = MakeLocalMethod<T, Fn, A...>(name, fn);
  m.remote = MakeMethod<T, Fn, A...>(std::move(name), fn);
  builder.addMethod(std::move(m));
}

}  // namespace rpc::detail

/// Binds `fn` of component type T as the remote call `name`, from the type's Reflect:
///   net::Rpc(t, "RPC_SetTeam", &NetworkPlayer::RPC_SetTeam);
/// It is an ordinary bound operation too (Invoke, widget listeners and other calls by name run it
/// here, with the local player as sender), flagged as remotely callable, and inherited by types
/// that inherit T's table.
template <class T, class C, class R, class... A>
requires std::is_base_of_v<C, T>
void Rpc(engine::TypeBuilder<T>& builder, std::string name, R (C::*fn)(A...)) {
  rpc::detail::BindRpc<T, R (C::*)(A...), A...>(builder, std::move(name), fn);
}
template <class T, class C, class R, class... A>
requires std::is_base_of_v<C, T>
void Rpc(engine::TypeBuilder<T>& builder, std::string name, R (C::*fn)(A...) const) {
  rpc::detail::BindRpc<T, R (C::*)(A...) const, A...>(builder, std::move(name), fn);
}

}  // namespace net

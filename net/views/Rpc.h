#pragma once
// Remote calls: targets, argument conversion and the per-component-type table of receivers.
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
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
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
  if constexpr (std::is_same_v<D, bool>) return "bool";
  else if constexpr (std::is_same_v<D, uint8_t>) return "byte";
  else if constexpr (std::is_enum_v<D>) return "int (enumeration)";
  else if constexpr (std::is_same_v<D, int32_t>) return "int";
  else if constexpr (std::is_same_v<D, int64_t>) return "long";
  else if constexpr (std::is_same_v<D, float>) return "float";
  else if constexpr (std::is_same_v<D, double>) return "double";
  else if constexpr (std::is_same_v<D, std::string>) return "string";
  else if constexpr (std::is_same_v<D, Vector3>) return "vector";
  else if constexpr (std::is_same_v<D, Quaternion>) return "quaternion";
  else if constexpr (std::is_same_v<D, Player*>) return "player";
  else if constexpr (std::is_same_v<D, ByteArray>) return "byte[]";
  else if constexpr (std::is_same_v<D, BoolArray>) return "bool[]";
  else if constexpr (std::is_same_v<D, IntArray>) return "int[]";
  else if constexpr (std::is_same_v<D, LongArray>) return "long[]";
  else if constexpr (std::is_same_v<D, FloatArray>) return "float[]";
  else if constexpr (std::is_same_v<D, DoubleArray>) return "double[]";
  else if constexpr (std::is_same_v<D, StringArray>) return "string[]";
  else if constexpr (std::is_same_v<D, Vector3Array>) return "vector[]";
  else if constexpr (std::is_same_v<D, QuaternionArray>) return "quaternion[]";
  else if constexpr (std::is_same_v<D, ValueArray>) return "array";
  else if constexpr (std::is_same_v<D, Hashtable>) return "map";
  else if constexpr (std::is_same_v<D, Value>) return "any";
  else return "?";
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
    if (v.tryGetInt(i)) out = static_cast<D>(i);
    else if (v.tryGetByte(b)) out = static_cast<D>(b);
    else return false;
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
  if constexpr (std::is_same_v<D, Value>) return x;
  else if constexpr (std::is_same_v<D, std::nullptr_t>) return Value();
  else if constexpr (std::is_same_v<D, bool>) return Value(x);
  else if constexpr (std::is_same_v<D, uint8_t>) return Value::Byte(x);
  else if constexpr (std::is_enum_v<D>) return Value::Int(static_cast<int32_t>(x));
  else if constexpr (std::is_same_v<D, int32_t>) return Value::Int(x);
  else if constexpr (std::is_same_v<D, int64_t>) return Value::Long(x);
  else if constexpr (std::is_same_v<D, float> || std::is_same_v<D, double>) return Value(x);
  else if constexpr (std::is_pointer_v<D> && std::is_base_of_v<Player, std::remove_cv_t<std::remove_pointer_t<D>>>)
    return x ? Value::Player(x->ActorNumber()) : Value();
  else if constexpr (std::is_convertible_v<const D&, std::string_view>) return Value(std::string(std::string_view(x)));
  else if constexpr (std::is_constructible_v<Value, D>) return Value(x);
  else static_assert(sizeof(D) == 0, "unsupported argument type of a remote call");
}

template <class... A>
ValueArray ToValues(const A&... args) {
  ValueArray out;
  out.reserve(sizeof...(A));
  (out.push_back(ToValue(args)), ...);
  return out;
}

}  // namespace rpc

/// One remotely callable operation of a component type.
struct RpcMethod {
  std::string name;
  int arity = 0;  ///< parameters that travel (a trailing RpcInfo is not counted)
  /// Converts the arguments and calls; false with `error` set when they do not fit.
  std::function<bool(engine::Component&, const ValueArray&, const RpcInfo&, std::string* error)> invoke;
};

/// Process-wide table of remotely callable operations by component type.
class RpcRegistry {
 public:
  static void Add(std::type_index type, RpcMethod method);
  /// The operation `name` of exactly this type, or null.
  static const RpcMethod* Find(std::type_index type, std::string_view name);
};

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
  constexpr std::array<const char*, sizeof...(I)> names{ExpectedName<std::decay_t<std::tuple_element_t<I, Params>>>()...};
  std::size_t bad = 0;
  bool ok = true;
  ((ok = ok && (FromValue(args[I], std::get<I>(values), info) || ((bad = I + 1), false))), ...);
  if (!ok) {
    if (error) *error = ArgumentError(bad, args[bad - 1], names[bad - 1]);
    return false;
  }
  if constexpr (WithInfo) call(std::get<I>(values)..., info);
  else call(std::get<I>(values)...);
  return true;
}

template <class T, class Fn, class... A>
RpcMethod MakeMethod(std::string name, Fn fn) {
  constexpr bool withInfo = LastIsInfo<A...>::value;
  constexpr std::size_t n = withInfo ? sizeof...(A) - 1 : sizeof...(A);
  RpcMethod m;
  m.name = std::move(name);
  m.arity = static_cast<int>(n);
  m.invoke = [fn](engine::Component& c, const ValueArray& args, const RpcInfo& info, std::string* error) {
    T& self = static_cast<T&>(c);
    auto call = [&](auto&&... xs) { (self.*fn)(std::forward<decltype(xs)>(xs)...); };
    return InvokeWith<withInfo, std::tuple<A...>>(call, args, info, error, std::make_index_sequence<n>{});
  };
  return m;
}

}  // namespace rpc::detail

/// Registers `fn` of component type T as the remote call `name`.
template <class T, class R, class... A>
void RegisterRpc(std::string name, R (T::*fn)(A...)) {
  RpcRegistry::Add(std::type_index(typeid(T)), rpc::detail::MakeMethod<T, R (T::*)(A...), A...>(std::move(name), fn));
}
template <class T, class R, class... A>
void RegisterRpc(std::string name, R (T::*fn)(A...) const) {
  RpcRegistry::Add(std::type_index(typeid(T)),
                   rpc::detail::MakeMethod<T, R (T::*)(A...) const, A...>(std::move(name), fn));
}
/// The same, from a type's Reflect: `net::Rpc(t, "RPC_SetTeam", &NetworkPlayer::RPC_SetTeam)`.
/// Registration is per exact type: a derived component type registers the calls it receives.
template <class T, class F>
void Rpc(engine::TypeBuilder<T>& /*builder*/, std::string name, F fn) {
  RegisterRpc<T>(std::move(name), fn);
}

}  // namespace net

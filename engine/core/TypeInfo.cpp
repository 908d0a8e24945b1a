/*
 * Gives values, fields and operations a form that can be looked up by name and checked at run
 * time. A Variant holds a value, and ConvertValue fits it to a declared ValueType and scores how
 * closely it matched. Field assignment uses that conversion directly, while TypeInfo::resolve adds
 * up the scores to choose among overloads before Invoke or InvokeStatic converts the arguments
 * again for the call. Failures come back as a false or negative result with a text that each layer
 * extends with its own context. Types are registered in one table guarded by a mutex.
 */
#include "engine/core/TypeInfo.h"

#include <cxxabi.h>
#include <fmt/core.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

namespace engine {

namespace {
// asString and asList return references, so they need objects that outlive the call when there is
// nothing to return.
const std::string kEmpty;
const Variant::List kEmptyList;

// Guards the table returned by types(); take it before touching that table.
std::mutex g_typesMutex;
/// Every registered type by name, in registration order among equal names.
std::multimap<std::string, const TypeInfo*, std::less<>>& types() {
  // Built on first use, so static initialisers in other source files can register types regardless
  // of initialisation order. The transparent comparison lets a string_view be looked up without
  // making a string.
  static std::multimap<std::string, const TypeInfo*, std::less<>> t;
  return t;
}

std::string formatFloat(float f) { return fmt::format("{}", f); }

/// "int 3", "string \"x\"", "object 'Map'", "null".
std::string describe(const Variant& v) {
  // The object and component cases can dereference their pointers because kind() reports an empty
  // reference as Null.
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::String: return fmt::format("string \"{}\"", v.asString());
    case Kind::Enum: return fmt::format("{} {}", v.get<EnumValue>().type->name, v.asString());
    case Kind::Object: return fmt::format("object '{}'", v.asGameObject()->name());
    case Kind::Component:
      return fmt::format("{} on '{}'", v.asComponent()->typeName(), v.asComponent()->gameObject().name());
    case Kind::List: return fmt::format("list of {}", v.asList().size());
    default: return fmt::format("{} {}", KindName(v.kind()), v.ToString());
  }
}

// Reads a list of `lo` to `hi` numbers into `out`, which must have room for `hi`. Slots beyond the
// list's length keep the caller's defaults, and a failure may leave some slots already written.
bool numbers(const Variant& v, std::size_t lo, std::size_t hi, float* out) {
  if (!v.isList()) return false;
  const auto& l = v.asList();
  if (l.size() < lo || l.size() > hi) return false;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (!l[i].isNumber()) return false;
    out[i] = l[i].asFloat();
  }
  return true;
}

// Returns -1 for a character that is not a hex digit; both letter cases are accepted.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts '#' with six digits, or eight to include alpha. "#FF8000" gives red 1, green 128/255
// (about 0.5), blue 0 and the default alpha 1. `out` is left alone on failure.
bool parseHexColor(std::string_view s, Color& out) {
  if (s.size() != 7 && s.size() != 9) return false;
  if (s[0] != '#') return false;
  float c[4] = {0, 0, 0, 1};
  // `i` steps over digit pairs after the '#', while `k` counts the channel. The length check above
  // guarantees that `i + 1` is in range.
  for (std::size_t i = 1, k = 0; i < s.size(); i += 2, ++k) {
    const int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    c[k] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  out = {c[0], c[1], c[2], c[3]};
  return true;
}
}  // namespace

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::String: return "string";
    case Kind::Enum: return "enum";
    case Kind::Vector2: return "Vector2";
    case Kind::Vector3: return "Vector3";
    case Kind::Quaternion: return "Quaternion";
    case Kind::Color: return "Color";
    case Kind::Object: return "object";
    case Kind::Component: return "component";
    case Kind::Player: return "player";
    case Kind::List: return "list";
    case Kind::Any: return "any";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// ---- EnumType

const std::string* EnumType::NameOf(int value) const {
  // When several names share a value, the first in the list wins. The pointer refers into
  // `values`, so it is good only as long as that entry is.
  for (const auto& [n, v] : values)
    if (v == value) return &n;
  return nullptr;
}

// The match is exact, including letter case.
std::optional<int> EnumType::ValueOf(std::string_view valueName) const {
  for (const auto& [n, v] : values)
    if (n == valueName) return v;
  return std::nullopt;
}

// Joins the names as "Red, Green" for the error texts of ConvertValue.
std::string EnumType::ValueList() const {
  std::string s;
  for (const auto& [n, v] : values) s += (s.empty() ? "" : ", ") + n;
  return s;
}

// Empty when there is no type or the value has no name. The view points into the type's own string
// and must not outlive it.
std::string_view EnumValue::name() const {
  if (const std::string* n = type ? type->NameOf(value) : nullptr) return *n;
  return {};
}

// ---- Variant

Kind Variant::kind() const {
  // The numbers are positions in the variant `v`, so reordering its alternatives means changing
  // this switch too.
  switch (v.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2: return Kind::Int;
    case 3: return Kind::Float;
    case 4: return Kind::String;
    case 5: return Kind::Enum;
    case 6: return Kind::Vector2;
    case 7: return Kind::Vector3;
    case 8: return Kind::Quaternion;
    case 9: return Kind::Color;
    case 10: {
      // One alternative stores both objects and components, so the dynamic type tells them apart.
      // A reference that yields no object counts as Null, which is why kind() can be Null although
      // index() is not 0.
      Object* o = asObject();
      if (!o) return Kind::Null;
      return dynamic_cast<GameObject*>(o) ? Kind::Object : Kind::Component;
    }
    case 11: return Kind::Player;
    default: return Kind::List;
  }
}

// Only bools and ints carry a truth value here; a float gives false, even 1.0.
bool Variant::asBool() const {
  if (isBool()) return std::get<bool>(v);
  if (isInt()) return std::get<int>(v) != 0;
  return false;
}

// A float loses its fraction, so 2.9 becomes 2 and -2.9 becomes -2, while NaN and the infinities
// give 0. Enums give their value and players their actor number; other kinds give 0.
int Variant::asInt() const {
  if (isInt()) return std::get<int>(v);
  if (isFloat()) {
    const float f = std::get<float>(v);
    if (!std::isfinite(f)) return 0;
    return static_cast<int>(std::clamp(f, static_cast<float>(INT_MIN), static_cast<float>(INT_MAX)));
  }
  if (isBool()) return std::get<bool>(v) ? 1 : 0;
  if (isEnum()) return std::get<EnumValue>(v).value;
  if (is<PlayerId>()) return std::get<PlayerId>(v).actorNumber;
  return 0;
}

// Bools, enums and players give 0 here, unlike in asInt. Ints beyond 2^24 may be rounded, as a
// float cannot hold them all exactly.
float Variant::asFloat() const {
  if (isFloat()) return std::get<float>(v);
  if (isInt()) return static_cast<float>(std::get<int>(v));
  return 0.0f;
}

// Returns a reference into this variant, into the enum type, or to a shared empty string, so copy
// it if the variant may change. An enum value without a name gives the empty string.
const std::string& Variant::asString() const {
  if (isString()) return std::get<std::string>(v);
  if (isEnum()) {
    const EnumValue& e = std::get<EnumValue>(v);
    if (const std::string* n = e.type ? e.type->NameOf(e.value) : nullptr) return *n;
  }
  return kEmpty;
}

GameObject* Variant::asGameObject() const { return dynamic_cast<GameObject*>(asObject()); }
Component* Variant::asComponent() const { return dynamic_cast<Component*>(asObject()); }

// Anything but a list reads as an empty list, so callers can loop without a check. The contents
// sit behind a shared pointer to const, so copies of a variant share one list.
const Variant::List& Variant::asList() const {
  return isList() ? *std::get<std::shared_ptr<const List>>(v) : kEmptyList;
}

// Text for people, not for reading back: strings are not quoted, so the string "1" and the int 1
// look the same.
std::string Variant::ToString() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return asBool() ? "true" : "false";
    case Kind::Int: return std::to_string(asInt());
    case Kind::Float: return formatFloat(asFloat());
    case Kind::String: return asString();
    case Kind::Enum: {
      const EnumValue& e = get<EnumValue>();
      const std::string_view n = e.name();
      // A value its type does not name is shown as its number.
      return n.empty() ? std::to_string(e.value) : std::string(n);
    }
    case Kind::Vector2: {
      const auto p = get<Vector2>();
      return fmt::format("({}, {})", p.x, p.y);
    }
    case Kind::Vector3: {
      const auto p = get<Vector3>();
      return fmt::format("({}, {}, {})", p.x, p.y, p.z);
    }
    case Kind::Quaternion: {
      const auto q = get<Quaternion>();
      return fmt::format("({}, {}, {}, {})", q.x, q.y, q.z, q.w);
    }
    case Kind::Color: {
      const auto c = get<Color>();
      return fmt::format("RGBA({}, {}, {}, {})", c.r, c.g, c.b, c.a);
    }
    case Kind::Object: return asGameObject()->name();
    case Kind::Component: return fmt::format("{} ({})", asComponent()->name(), asComponent()->typeName());
    case Kind::Player: return fmt::format("player #{}", get<PlayerId>().actorNumber);
    case Kind::List: {
      std::string s = "[";
      const auto& l = asList();
      // Entries are formatted recursively, giving for example "[1, 2.5, true]".
      for (std::size_t i = 0; i < l.size(); ++i) s += (i ? ", " : "") + l[i].ToString();
      return s + "]";
    }
    // kind() never returns Any, which only describes what a ValueType accepts.
    case Kind::Any: break;
  }
  return "null";
}

bool Variant::operator==(const Variant& o) const {
  // Kinds must agree, so the int 1 and the float 1.0 are unequal. Comparing kind() instead of the
  // raw index makes an empty reference equal to a null variant.
  const Kind k = kind();
  if (k != o.kind()) return false;
  switch (k) {
    case Kind::Null: return true;
    case Kind::Object:
    // References are equal when they point to the same object; contents are not compared.
    case Kind::Component: return asObject() == o.asObject();
    case Kind::List: {
      // Compared entry by entry, since comparing `v` directly would compare the shared pointers
      // and call two equal lists different.
      const auto &a = asList(), &b = o.asList();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
      return true;
    }
    default: return v == o.v;
  }
}

// ---- ValueType

ValueType ValueType::entry() const {
  // The copy keeps the enum type, reference name and lookup functions, so entries are checked
  // against the same details as the list declares. A type that is not a list is its own entry
  // type.
  if (kind != Kind::List) return *this;
  ValueType e = *this;
  e.kind = element;
  e.element = Kind::Null;
  return e;
}

std::string ValueType::ToString() const {
  switch (kind) {
    case Kind::Enum: return "enum " + (enumType ? enumType->name : std::string("?"));
    case Kind::Object: return refType.empty() ? "object reference" : std::string(refType) + " reference";
    case Kind::Component: return std::string(refType) + " reference";
    // A list of ints reads "list of int".
    case Kind::List: return "list of " + entry().ToString();
    default: return std::string(KindName(kind));
  }
}

// ---- conversions

int ConvertValue(const Variant& in, const ValueType& t, Variant& out, std::string* why) {
  // Returns 2 for a value that fits as it is, 1 for one that had to be converted and -1 for a
  // failure, with the reason in `why` if given. `out` is written only on success.
  const Kind k = in.kind();
  auto fail = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return -1;
  };
  // Produces texts such as: expects int, got string "x".
  auto mismatch = [&] { return fail(fmt::format("expects {}, got {}", t.ToString(), describe(in))); };
  auto exact = [&] {
    out = in;
    return 2;
  };
  // The fourth number defaults to 1, so a colour given as three numbers is opaque.
  float n[4] = {0, 0, 0, 1};
  switch (t.kind) {
    // Scores 1 even though nothing changes, so a parameter of the value's exact type is preferred
    // over one that takes anything.
    case Kind::Any: out = in; return 1;
    case Kind::Null:
      if (k == Kind::Null) {
        out = Variant();
        return 2;
      }
      return mismatch();
    case Kind::Bool:
      if (k == Kind::Bool) return exact();
      // Other ints are refused rather than treated as true, so 2 is a mismatch.
      if (k == Kind::Int && (in.asInt() == 0 || in.asInt() == 1)) {
        out = Variant(in.asInt() == 1);
        return 1;
      }
      return mismatch();
    case Kind::Int:
      if (k == Kind::Int) return exact();
      if (k == Kind::Float) {
        const float f = in.asFloat();
        // Only whole numbers pass: 3.0 becomes 3, while 3.5 is a mismatch. The size limit keeps
        // the cast within the range of int, and the finite test rejects NaN and the infinities.
        if (std::isfinite(f) && std::floor(f) == f && std::fabs(f) < 2147483520.0f) {
          out = Variant(static_cast<int>(f));
          return 1;
        }
      }
      return mismatch();
    case Kind::Float:
      if (k == Kind::Float) return exact();
      if (k == Kind::Int) {
        out = Variant(in.asFloat());
        return 1;
      }
      return mismatch();
    case Kind::String:
      if (k == Kind::String) return exact();
      return mismatch();
    case Kind::Enum: {
      if (!t.enumType) return mismatch();
      // An enum value of another type falls through to the mismatch, even if its number would be
      // valid here.
      if (k == Kind::Enum && in.get<EnumValue>().type == t.enumType) return exact();
      if (k == Kind::String) {
        if (auto value = t.enumType->ValueOf(in.asString())) {
          out = EnumValue{t.enumType, *value};
          return 1;
        }
        // Lists the valid names, which helps more than the general mismatch text.
        return fail(
            fmt::format("no value \"{}\" in {} ({})", in.asString(), t.enumType->name, t.enumType->ValueList()));
      }
      if (k == Kind::Int) {
        // An int is accepted only if the type names that value.
        if (t.enumType->NameOf(in.asInt())) {
          out = EnumValue{t.enumType, in.asInt()};
          return 1;
        }
        return fail(fmt::format("no value {} in {} ({})", in.asInt(), t.enumType->name, t.enumType->ValueList()));
      }
      return mismatch();
    }
    case Kind::Vector2:
      if (k == Kind::Vector2) return exact();
      if (numbers(in, 2, 2, n)) {
        out = Vector2{n[0], n[1]};
        return 1;
      }
      return mismatch();
    case Kind::Vector3:
      if (k == Kind::Vector3) return exact();
      if (numbers(in, 3, 3, n)) {
        out = Vector3{n[0], n[1], n[2]};
        return 1;
      }
      return mismatch();
    case Kind::Quaternion:
      if (k == Kind::Quaternion) return exact();
      if (numbers(in, 4, 4, n)) {
        out = Quaternion{n[0], n[1], n[2], n[3]};
        return 1;
      }
      return mismatch();
    case Kind::Color: {
      if (k == Kind::Color) return exact();
      // Components are taken as given, without limiting them to 0 to 1; the hex form below always
      // stays in that range.
      if (numbers(in, 3, 4, n)) {
        out = Color{n[0], n[1], n[2], n[3]};
        return 1;
      }
      Color c;
      if (k == Kind::String && parseHexColor(in.asString(), c)) {
        out = c;
        return 1;
      }
      return mismatch();
    }
    case Kind::Object:
      // Null is a proper value for a reference, so it scores as an exact fit.
      if (k == Kind::Null) {
        out = Variant();
        return 2;
      }
      if (k == Kind::Object) return exact();
      // A component stands for the object it sits on.
      if (k == Kind::Component) {
        out = Variant(static_cast<Object*>(&in.asComponent()->gameObject()));
        return 1;
      }
      return mismatch();
    case Kind::Component: {
      if (k == Kind::Null) {
        out = Variant();
        return 2;
      }
      GameObject* g = nullptr;
      if (k == Kind::Component) {
        // Without an `accepts` test, every component fits as it is. One that is refused is
        // replaced by a fitting component on the same object, if findOn gives one.
        if (!t.accepts || t.accepts(*in.asComponent())) return exact();
        g = &in.asComponent()->gameObject();
      } else if (k == Kind::Object) {
        g = in.asGameObject();
      } else {
        return mismatch();
      }
      // Reached with an object, or with a component of the wrong type; `g` is set in both cases.
      if (Component* c = t.findOn ? t.findOn(*g) : nullptr) {
        out = Variant(static_cast<Object*>(c));
        return 1;
      }
      return fail(fmt::format("object '{}' has no {}", g->name(), t.refType));
    }
    case Kind::Player:
      if (k == Kind::Null) {
        out = Variant();
        return 2;
      }
      if (k == Kind::Player) return exact();
      // The int is taken as the actor number, with no check that such a player exists.
      if (k == Kind::Int) {
        out = PlayerId{in.asInt()};
        return 1;
      }
      return mismatch();
    case Kind::List: {
      if (k != Kind::List) return mismatch();
      const ValueType e = t.entry();
      Variant::List converted;
      converted.reserve(in.asList().size());
      // A list is only as good as its worst entry: [1, 2.0] for a list of ints scores min(2, 1) =
      // 1. An empty list keeps the score 2.
      int score = 2;
      for (std::size_t i = 0; i < in.asList().size(); ++i) {
        Variant x;
        // The entry's own reason is collected apart, so that the zero-based index can be put in
        // front of it.
        std::string reason;
        const int s = ConvertValue(in.asList()[i], e, x, &reason);
        if (s < 0) return fail(fmt::format("entry {}: {}", i, reason));
        score = std::min(score, s);
        converted.push_back(std::move(x));
      }
      out = Variant(std::move(converted));
      return score;
    }
  }
  // Every kind returns inside the switch; this covers values outside the enumeration.
  return mismatch();
}

// ---- fields

bool FieldInfo::set(Component& c, const Variant& v, std::string* error) const {
  // A field without an assign function can be read but not set.
  if (!assign) {
    if (error) *error = "read-only";
    return false;
  }
  Variant converted;
  // Converting first means `assign` receives a value of the field's declared kind, or Null for a
  // reference. It may still refuse the value and report its own error.
  if (ConvertValue(v, type, converted, error) < 0) return false;
  return assign(c, converted, error);
}

bool FieldInfo::getEntry(const Component& c, std::size_t index, Variant& out, std::string* error) const {
  if (type.kind != Kind::List) {
    if (error) *error = "not a list";
    return false;
  }
  // Held in a local because `l` refers to the list inside it.
  const Variant whole = get(c);
  const auto& l = whole.asList();
  // Indices start at 0, so a list of 3 accepts 0 to 2.
  if (index >= l.size()) {
    if (error) *error = fmt::format("no entry {} (the list holds {})", index, l.size());
    return false;
  }
  out = l[index];
  return true;
}

// ---- operations

int MethodInfo::Fit(const std::vector<Variant>& args, std::string* why) const {
  // A negative arity marks an operation that takes its arguments unchecked. Its flat score of 1
  // loses to a fixed overload that fits two or more arguments.
  if (arity < 0) return 1;
  if (args.size() != params.size()) {
    if (why) *why = fmt::format("expects {} argument(s), got {}", params.size(), args.size());
    return -1;
  }
  int score = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The converted value is discarded; only the score matters here, and callMethod converts again
    // for the real call.
    Variant converted;
    std::string reason;
    const int s = ConvertValue(args[i], params[i], converted, &reason);
    if (s < 0) {
      // Arguments are counted from 1 in messages, unlike list entries, which are counted from 0.
      if (why) *why = fmt::format("argument {}: {}", i + 1, reason);
      return -1;
    }
    // Scores add up, so an int and a float parameter given the ints 3 and 4 score 2 + 1 = 3.
    score += s;
  }
  return score;
}

namespace {
// Shared by call and callStatic; a null `self` means there is no component, which only static
// operations allow.
bool callMethod(const MethodInfo& m, Component* self, const std::vector<Variant>& args, std::string* error,
                Variant* result) {
  if (!m.isStatic && !self) {
    if (error) *error = m.name + " is not static: it needs a component";
    return false;
  }
  // These operations get the caller's arguments as they are, without a count check or conversion.
  if (m.arity < 0) return m.invoke(self, args, result, error);
  if (args.size() != m.params.size()) {
    if (error) *error = fmt::format("expects {} argument(s), got {}", m.params.size(), args.size());
    return false;
  }
  // Converted into a separate vector, so the caller's arguments stay unchanged and nothing is
  // invoked unless every argument fits.
  std::vector<Variant> converted(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string reason;
    if (ConvertValue(args[i], m.params[i], converted[i], &reason) < 0) {
      if (error) *error = fmt::format("argument {}: {}", i + 1, reason);
      return false;
    }
  }
  return m.invoke(self, converted, result, error);
}
}  // namespace

bool MethodInfo::call(Component& self, const std::vector<Variant>& args, std::string* error, Variant* result) const {
  return callMethod(*this, &self, args, error, result);
}

bool MethodInfo::callStatic(const std::vector<Variant>& args, std::string* error, Variant* result) const {
  return callMethod(*this, nullptr, args, error, result);
}

// Yields for example "Move(Vector3, float)", or "Move(...)" for unchecked arguments. Overload
// errors use it to show what is accepted.
std::string MethodInfo::Signature() const {
  if (arity < 0) return name + "(...)";
  std::string s = name + "(";
  for (std::size_t i = 0; i < params.size(); ++i) s += (i ? ", " : "") + params[i].ToString();
  return s + ")";
}

// ---- types

const FieldInfo* TypeInfo::findField(std::string_view n) const {
  // Searches this type's own list only, without going through `bases`, and returns the first
  // match. The pointer refers into `fields`.
  for (auto& f : fields)
    if (f.name == n) return &f;
  return nullptr;
}

const EventInfo* TypeInfo::findEvent(std::string_view n) const {
  for (auto& e : events)
    if (e.name == n) return &e;
  return nullptr;
}

// Gives the first overload only; use resolve when the arguments should decide.
const MethodInfo* TypeInfo::findMethod(std::string_view n) const {
  for (auto& m : methods)
    if (m.name == n) return &m;
  return nullptr;
}

// Keeps the order of `methods`, which settles ties in resolve.
std::vector<const MethodInfo*> TypeInfo::findMethods(std::string_view n) const {
  std::vector<const MethodInfo*> out;
  for (auto& m : methods)
    if (m.name == n) out.push_back(&m);
  return out;
}

// Picks the overload with the highest Fit score. On failure it returns null and builds a message
// from what was given and what the candidates take.
const MethodInfo* TypeInfo::resolve(std::string_view n, const std::vector<Variant>& args, bool staticOnly,
                                    std::string* error) const {
  const auto overloads = findMethods(n);
  if (overloads.empty()) {
    if (error) *error = fmt::format("{} has no operation \"{}\"", name, n);
    return nullptr;
  }
  const MethodInfo* best = nullptr;
  int bestScore = -1;
  std::string onlyReason;
  int candidates = 0;
  for (const MethodInfo* m : overloads) {
    // In a static call the overloads that need a component are neither scored nor counted.
    if (staticOnly && !m->isStatic) continue;
    ++candidates;
    std::string reason;
    const int s = m->Fit(args, &reason);
    // The strict comparison keeps the earlier overload on a tie. A failed fit scores -1, which
    // never beats the starting value, so `best` stays null if nothing fits.
    if (s > bestScore) {
      best = m;
      bestScore = s;
    }
    // Overwritten by each failure, so it is meaningful only when there was a single candidate, the
    // one case that prints it.
    if (s < 0) onlyReason = reason;
  }
  if (best && bestScore >= 0) return best;
  if (error) {
    // The name exists, but each overload under it needs a component.
    if (candidates == 0) {
      *error = fmt::format("{}.{} is not static: it needs a component", name, n);
      return nullptr;
    }
    std::string given;
    for (std::size_t i = 0; i < args.size(); ++i) given += (i ? ", " : "") + std::string(KindName(args[i].kind()));
    std::string takes;
    for (const MethodInfo* m : overloads)
      if (!staticOnly || m->isStatic) takes += (takes.empty() ? "" : " or ") + m->Signature();
    *error = fmt::format("{}.{}: no overload takes ({}); it takes {}", name, n, given, takes);
    // With one candidate the exact cause is known, so it is added to the message.
    if (candidates == 1) *error += " (" + onlyReason + ")";
  }
  return nullptr;
}

// Chooses the overload, then calls it. Static operations can be reached this way too, since
// resolve is not limited to them.
bool TypeInfo::Invoke(Component& self, std::string_view n, const std::vector<Variant>& args, Variant* result,
                      std::string* error) const {
  const MethodInfo* m = resolve(n, args, false, error);
  if (!m) return false;
  if (!m->call(self, args, error, result)) {
    // Puts the type and signature in front of the reason that call left in `error`.
    if (error) *error = fmt::format("{}.{}: {}", name, m->Signature(), *error);
    return false;
  }
  return true;
}

// Like Invoke without a component, so resolve considers static overloads only.
bool TypeInfo::InvokeStatic(std::string_view n, const std::vector<Variant>& args, Variant* result,
                            std::string* error) const {
  const MethodInfo* m = resolve(n, args, true, error);
  if (!m) return false;
  if (!m->callStatic(args, error, result)) {
    if (error) *error = fmt::format("{}.{}: {}", name, m->Signature(), *error);
    return false;
  }
  return true;
}

// True for the type itself and for its bases at any depth. Types are matched by name, so two types
// with equal names are not told apart.
bool TypeInfo::is(std::string_view typeName) const {
  if (name == typeName) return true;
  for (auto* b : bases)
    if (b->is(typeName)) return true;
  return false;
}

// ---- the table

const TypeInfo* FindType(std::string_view name) {
  std::lock_guard<std::mutex> lock(g_typesMutex);
  // For a name registered more than once, find returns one of the entries without promising which;
  // AmbiguousTypeNames lists such names.
  auto it = types().find(name);
  return it == types().end() ? nullptr : it->second;
}

// Returns a copy in name order, so callers can go through it without holding the lock.
std::vector<const TypeInfo*> AllTypes() {
  std::lock_guard<std::mutex> lock(g_typesMutex);
  std::vector<const TypeInfo*> out;
  for (const auto& [n, t] : types()) out.push_back(t);
  return out;
}

std::vector<std::string> AmbiguousTypeNames() {
  std::lock_guard<std::mutex> lock(g_typesMutex);
  std::vector<std::string> out;
  // upper_bound jumps past all entries of the current name, so each ambiguous name is reported
  // once.
  for (auto it = types().begin(); it != types().end(); it = types().upper_bound(it->first))
    if (types().count(it->first) > 1) out.push_back(it->first);
  return out;
}

// Stores the address, not a copy, so `t` must outlive every use of the table. Nothing checks for
// duplicates: a second entry with the same name makes that name ambiguous.
void RegisterType(const TypeInfo& t) {
  std::lock_guard<std::mutex> lock(g_typesMutex);
  types().emplace(t.name, &t);
}

namespace detail {
std::string DemangledName(const char* mangled) {
  int status = 0;
  char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // If demangling fails, the raw name is used instead.
  std::string s = (status == 0 && d) ? d : mangled;
  // __cxa_demangle allocates its result with malloc, so it is released with free, which also
  // accepts null.
  std::free(d);
  // The class's own name, without its namespaces.
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') ++depth;
    if (s[i] == '>') --depth;
    // Remembers the position after the last "::" outside angle brackets. For "engine::Foo<a::B>"
    // that is 8, giving "Foo<a::B>"; without the depth count the "::" in the template argument
    // would cut the name to "B>".
    if (depth == 0 && s[i] == ':' && i + 1 < s.size() && s[i + 1] == ':') start = i + 2;
  }
  return s.substr(start);
}
}  // namespace detail

}  // namespace engine

/*
 * Runs the `hunt prefs` command line: arguments are split into options and words, the command, its
 * word count and its value are checked, and then a PrefsStore is opened to list, read, set or
 * delete keys. Results go to `out`, complaints to `err`, and the return value is the exit status.
 * All checks of the arguments come before the store is opened, so a mistyped `set` cannot create a
 * profile. `set` and `delete` share the Save at the end, while `list` and `get` return before it.
 */
#include "engine/prefs/PrefsCommand.h"

#include "engine/prefs/PrefsStore.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace engine {

namespace {

constexpr std::string_view kUsage =
    "usage: hunt prefs [--profile NAME | --db PATH] "
    "list | get KEY | set KEY int|float|string VALUE | delete KEY";

constexpr std::string_view kHelp =
    "Reads and edits the stored preferences of a device profile.\n"
    "\n"
    "commands:\n"
    "  list                            print every key as KEY<TAB>TYPE<TAB>VALUE, sorted by key;\n"
    "                                  a damaged key as KEY<TAB>damaged<TAB>WHAT IS WRONG\n"
    "  get KEY                         print the value of KEY\n"
    "  set KEY int|float|string VALUE  store VALUE under KEY with the given type; VALUE '-'\n"
    "                                  reads it from standard input (a string exactly as given,\n"
    "                                  a number without its line end)\n"
    "  delete KEY                      remove KEY (a damaged one too)\n"
    "\n"
    "options (before or after the command):\n"
    "  --profile NAME  use the preferences of profile NAME (default \"default\")\n"
    "  --db PATH       use the prefs database at PATH\n"
    "  -h, --help      show this help and exit\n"
    "  --              end of options: every word after it is a key or a value,\n"
    "                  for keys and values that start with '-'\n"
    "\n"
    "list, get and delete never create a profile. Floats must be finite.\n"
    "\n"
    "Exit status: 0 on success, 1 if the key or the profile is absent, the key is damaged or the\n"
    "database cannot be used, 2 for a usage error or a malformed value.\n";

// These must agree with the exit status paragraph in kHelp.
constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// Returns the status so that a caller can report and leave in one statement.
int UsageError(std::ostream& err, std::string_view problem) {
  err << "hunt prefs: " << problem << '\n' << kUsage << '\n' << "Try 'hunt prefs --help' for more information.\n";
  return kUsageError;
}

// Keeps one entry on one line of `list`.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      // The backslash is escaped too, so the output stays unambiguous: a real tab prints as \t, a
      // backslash followed by the letter t as \\t.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Parses the whole of `text` as a T; an optional leading '+' is allowed.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, std::string& problem) {
  std::string_view digits = text;
  // std::from_chars takes a leading '-' but no '+', so one plus is removed here. "+5" parses as 5;
  // "+-5" keeps its plus and fails.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-' && digits[1] != '+') {
    digits.remove_prefix(1);
  }
  T value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    problem = "out of range";
    return std::nullopt;
  }
  // The end check refuses trailing text: "12x" parses 12 but stops before the x, so it is not a
  // number.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    problem = "not a number";
    return std::nullopt;
  }
  return value;
}

// An unset option differs from an empty one: `--db=` stores an empty string and counts as given.
struct Options {
  std::optional<std::string> profile;
  std::optional<std::string> db;
  std::vector<std::string> words;  // the command and its arguments
};

// Returns an exit status when parsing ends the run (help or a usage error). Options are taken
// anywhere before "--". Before the command any other word that starts with '-' is an unknown
// option; after it only words that start with "--" are, so "-1" is a value.
std::optional<int> Parse(const std::vector<std::string>& args, Options& options, std::ostream& out, std::ostream& err) {
  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Past "--" even "--help" or "--db" is an ordinary word.
    if (optionsDone) {
      options.words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    // Help ends the run at once, so later arguments are not checked; an error in an earlier one
    // has already returned.
    if (arg == "-h" || arg == "--help") {
      out << kUsage << "\n\n" << kHelp;
      return kOk;
    }
    std::optional<std::string>* target = nullptr;
    std::string_view name;
    std::optional<std::string> inlineValue;
    // Accepts both `--db PATH` and `--db=PATH`. The test for '=' keeps a longer word such as
    // `--dbx` from matching.
    for (const std::string_view candidate : {std::string_view("--profile"), std::string_view("--db")}) {
      if (arg == candidate) {
        name = candidate;
      } else if (arg.size() > candidate.size() && arg.compare(0, candidate.size(), candidate) == 0 &&
                 arg[candidate.size()] == '=') {
        name = candidate;
        inlineValue = arg.substr(candidate.size() + 1);
      }
    }
    if (name == "--profile") target = &options.profile;
    if (name == "--db") target = &options.db;
    if (target != nullptr) {
      if (!inlineValue) {
        if (i + 1 == args.size()) {
          return UsageError(err, std::string("option ") + std::string(name) + " needs a value");
        }
        // The next argument is taken whatever it looks like, even if it starts with '-', and is
        // skipped by the loop.
        inlineValue = args[++i];
      }
      if (target->has_value()) {
        return UsageError(err, std::string("option ") + std::string(name) + " given twice");
      }
      *target = std::move(*inlineValue);
      continue;
    }
    // A lone "-" is a plain word in both cases, which lets `set KEY int -` ask for standard input.
    const bool looksLikeOption =
        options.words.empty() ? arg.size() > 1 && arg[0] == '-' : arg.size() > 2 && arg.compare(0, 2, "--") == 0;
    if (looksLikeOption) {
      return UsageError(err, "unknown option '" + arg + "' (put '--' before a key or value that starts with '-')");
    }
    options.words.push_back(arg);
  }
  if (options.profile && options.db) {
    return UsageError(err, "--profile and --db cannot be used together");
  }
  // Guarantees the caller a words[0] to use as the command.
  if (options.words.empty()) return UsageError(err, "no command given");
  return std::nullopt;
}

// `count` includes the command word itself, so `get KEY` is 2. `status` is written only on
// failure.
bool CheckArity(const std::vector<std::string>& words, std::size_t count, std::ostream& err, int& status) {
  if (words.size() == count) return true;
  static constexpr std::string_view kForms[] = {"list", "get KEY", "set KEY TYPE VALUE", "delete KEY"};
  std::string_view form = words[0];
  for (const std::string_view f : kForms) {
    // Compares the part before the first space; "list" has none, so the whole form is compared.
    if (f.substr(0, f.find(' ')) == words[0]) form = f;
  }
  status = UsageError(err, std::string("expected: ") + std::string(form));
  return false;
}

// The value text of `set`: the word itself, or all of standard input for "-" (a number without
// its line end).
std::string ValueText(const std::string& word, const std::string& type, std::istream& in) {
  if (word != "-") return word;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (type != "string") {
    // Newline first, then carriage return, so "42\r\n" becomes "42". Only one line end goes:
    // "42\n\n" keeps a newline and fails as a number.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

std::string Damaged(const PrefsStore::Damage& d) {
  return "key '" + d.key + "' is damaged (" + d.problem + "); 'hunt prefs delete " + d.key + "' removes it";
}

}  // namespace

int RunPrefsCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  Options options;
  if (const std::optional<int> status = Parse(args, options, out, err)) return *status;

  const std::vector<std::string>& words = options.words;
  const std::string& command = words[0];
  int status = kOk;
  if (command == "list") {
    if (!CheckArity(words, 1, err, status)) return status;
  } else if (command == "get" || command == "delete") {
    if (!CheckArity(words, 2, err, status)) return status;
  } else if (command == "set") {
    if (!CheckArity(words, 4, err, status)) return status;
  } else {
    return UsageError(err, "unknown command '" + command + "'");
  }

  // Check the value before touching the database.
  std::optional<PrefsStore::Value> newValue;
  // After this block newValue is set exactly when the command is `set`, which the final branches
  // rely on.
  if (command == "set") {
    const std::string& type = words[2];
    if (type != "int" && type != "float" && type != "string") {
      return UsageError(err, "unknown type '" + type + "' (use int, float or string)");
    }
    const std::string text = ValueText(words[3], type, in);
    std::string problem;
    if (type == "int") {
      if (const auto v = ParseNumber<int>(text, problem)) newValue = *v;
    } else if (type == "float") {
      if (const auto v = ParseNumber<float>(text, problem)) {
        // std::from_chars also accepts "inf" and "nan", so those are refused here.
        if (std::isfinite(*v)) {
          newValue = *v;
        } else {
          problem = "not a finite number";
        }
      }
    } else {
      newValue = text;
    }
    if (!newValue) {
      // Standard input can supply a long text; the message shows at most its first 40 characters.
      const std::string shown = text.size() > 40 ? text.substr(0, 40) + "..." : text;
      err << "hunt prefs: invalid " << type << " value '" << shown << "': " << problem << '\n';
      return kUsageError;
    }
  }

  std::string path;
  try {
    // A PrefsError from working out the path ends with status 2, one from opening the store below
    // with status 1.
    path = options.db ? *options.db : PrefsStore::DefaultPath(options.profile.value_or("default"));
  } catch (const PrefsError& e) {
    return UsageError(err, e.what());
  }

  // Only `set` may create the profile; the others read or remove what is there.
  std::unique_ptr<PrefsStore> store;
  try {
    store = PrefsStore::Open(
        path, command == "set" ? PrefsStore::OpenMode::CreateIfMissing : PrefsStore::OpenMode::ExistingOnly);
  } catch (const PrefsMissing&) {
    if (options.db) {
      err << "hunt prefs: no such database '" << path << "'\n";
    } else {
      err << "hunt prefs: no such profile '" << options.profile.value_or("default") << "' (no file " << path << ")\n";
    }
    return kFailure;
  } catch (const PrefsError& e) {
    err << "hunt prefs: " << e.what() << '\n';
    return kFailure;
  }
  // The handler keeps a reference to `err`, which is the caller's stream and so outlives the local
  // store.
  store->setErrorHandler([&err](const std::string& message) { err << "hunt prefs: " << message << '\n'; });

  // `list` has no key word; this gives `key` something to refer to.
  const std::string noKey;
  const std::string& key = words.size() > 1 ? words[1] : noKey;
  const std::vector<PrefsStore::Damage> damaged = store->Damaged();
  const auto damage = std::find_if(damaged.begin(), damaged.end(), [&](const auto& d) { return d.key == key; });
  if (command == "list") {
    // Both lists are sorted by key: merge them.
    const std::vector<PrefsStore::Entry> entries = store->List();
    auto d = damaged.begin();
    // Takes the smaller key each time: entries a and c with a damaged b print as a, b, c. The
    // merge needs both lists in the same order that `<` gives. On a tie the damaged line comes
    // first.
    for (auto e = entries.begin(); e != entries.end() || d != damaged.end();) {
      if (d == damaged.end() || (e != entries.end() && e->key < d->key)) {
        out << Escape(e->key) << '\t' << PrefTypeName(e->type) << '\t' << Escape(e->ValueText()) << '\n';
        ++e;
      } else {
        out << Escape(d->key) << "\tdamaged\t" << Escape(d->problem) << '\n';
        // The damage is also reported on `err`, but `list` still succeeds.
        err << "hunt prefs: " << Damaged(*d) << '\n';
        ++d;
      }
    }
    return kOk;
  }
  if (command == "get") {
    // Tested before the lookup, so a damaged key is reported as damaged, not as absent.
    if (damage != damaged.end()) {
      err << "hunt prefs: " << Damaged(*damage) << '\n';
      return kFailure;
    }
    const std::optional<PrefsStore::Entry> entry = store->Lookup(key);
    if (!entry) {
      err << "hunt prefs: no such key '" << key << "'\n";
      return kFailure;
    }
    // The value is printed unescaped, unlike in `list`, so a string with line breaks spans several
    // lines.
    out << entry->ValueText() << '\n';
    return kOk;
  }
  if (command == "delete") {
    // Damage is not checked on this path, so a damaged key can be removed.
    if (!store->DeleteKey(key)) {
      err << "hunt prefs: no such key '" << key << "'\n";
      return kFailure;
    }
  } else if (const int* i = std::get_if<int>(&*newValue)) {
    // Only `set` reaches these branches, so newValue holds a value, and its stored type picks the
    // setter.
    store->SetInt(key, *i);
  } else if (const float* f = std::get_if<float>(&*newValue)) {
    store->SetFloat(key, *f);
  } else {
    store->SetString(key, std::get<std::string>(*newValue));
  }
  // A failed save gives status 1 even though the change was accepted above.
  if (store->Save()) return kOk;
  // Reported once: the retry when the store closes stays quiet.
  store->setErrorHandler([](const std::string&) {});
  return kFailure;
}

}  // namespace engine

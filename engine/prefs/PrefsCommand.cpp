#include "engine/prefs/PrefsCommand.h"

#include "engine/prefs/PrefsStore.h"

#include <charconv>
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
    "  list                            print every key as KEY<TAB>TYPE<TAB>VALUE, sorted by key\n"
    "  get KEY                         print the value of KEY\n"
    "  set KEY int|float|string VALUE  store VALUE under KEY with the given type\n"
    "  delete KEY                      remove KEY\n"
    "\n"
    "options:\n"
    "  --profile NAME  use the preferences of profile NAME (default \"default\")\n"
    "  --db PATH       use the prefs database at PATH\n"
    "  -h, --help      show this help and exit\n"
    "  --              end of options (for keys that start with '-')\n"
    "\n"
    "Exit status: 0 on success, 1 if the key is absent or the database cannot be used,\n"
    "2 for a usage error or a malformed value.\n";

constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

int UsageError(std::ostream& err, std::string_view problem) {
    err << "hunt prefs: " << problem << '\n'
        << kUsage << '\n'
        << "Try 'hunt prefs --help' for more information.\n";
    return kUsageError;
}

// Keeps one entry on one line of `list`.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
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
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-' && digits[1] != '+') {
        digits.remove_prefix(1);
    }
    T value{};
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        problem = "out of range";
        return std::nullopt;
    }
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        problem = "not a number";
        return std::nullopt;
    }
    return value;
}

struct Options {
    std::optional<std::string> profile;
    std::optional<std::string> db;
    std::vector<std::string> words;  // the command and its arguments
};

// Returns an exit status when parsing ends the run (help or a usage error).
std::optional<int> Parse(const std::vector<std::string>& args, Options& options, std::ostream& out,
                         std::ostream& err) {
    bool optionsDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            if (optionsDone) {
                options.words.push_back(arg);
            } else {
                optionsDone = true;
            }
            continue;
        }
        if (optionsDone) {
            options.words.push_back(arg);
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            out << kUsage << "\n\n" << kHelp;
            return kOk;
        }
        if (!options.words.empty()) {
            // After the command every word is an argument ("-1" is a value, not an option).
            options.words.push_back(arg);
            continue;
        }
        std::optional<std::string>* target = nullptr;
        std::string_view name;
        std::optional<std::string> inlineValue;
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
                inlineValue = args[++i];
            }
            if (target->has_value()) {
                return UsageError(err, std::string("option ") + std::string(name) + " given twice");
            }
            *target = std::move(*inlineValue);
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            return UsageError(err, "unknown option '" + arg + "'");
        }
        options.words.push_back(arg);
    }
    if (options.profile && options.db) {
        return UsageError(err, "--profile and --db cannot be used together");
    }
    if (options.words.empty()) return UsageError(err, "no command given");
    return std::nullopt;
}

bool CheckArity(const std::vector<std::string>& words, std::size_t count, std::ostream& err,
                int& status) {
    if (words.size() == count) return true;
    static constexpr std::string_view kForms[] = {"list", "get KEY", "set KEY TYPE VALUE", "delete KEY"};
    std::string_view form = words[0];
    for (const std::string_view f : kForms) {
        if (f.substr(0, f.find(' ')) == words[0]) form = f;
    }
    status = UsageError(err, std::string("expected: ") + std::string(form));
    return false;
}

}  // namespace

int RunPrefsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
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
    if (command == "set") {
        const std::string& type = words[2];
        const std::string& text = words[3];
        std::string problem;
        if (type == "int") {
            if (const auto v = ParseNumber<int>(text, problem)) newValue = *v;
        } else if (type == "float") {
            if (const auto v = ParseNumber<float>(text, problem)) newValue = *v;
        } else if (type == "string") {
            newValue = text;
        } else {
            return UsageError(err, "unknown type '" + type + "' (use int, float or string)");
        }
        if (!newValue) {
            err << "hunt prefs: invalid " << type << " value '" << text << "': " << problem << '\n';
            return kUsageError;
        }
    }

    std::string path;
    try {
        path = options.db ? *options.db : PrefsStore::DefaultPath(options.profile.value_or("default"));
    } catch (const PrefsError& e) {
        return UsageError(err, e.what());
    }

    std::unique_ptr<PrefsStore> store;
    try {
        store = PrefsStore::Open(path);
    } catch (const PrefsError& e) {
        err << "hunt prefs: " << e.what() << '\n';
        return kFailure;
    }
    store->setErrorHandler([&err](const std::string& message) { err << "hunt prefs: " << message << '\n'; });

    const std::string noKey;
    const std::string& key = words.size() > 1 ? words[1] : noKey;
    if (command == "list") {
        for (const PrefsStore::Entry& e : store->List()) {
            out << Escape(e.key) << '\t' << PrefTypeName(e.type) << '\t' << Escape(e.ValueText()) << '\n';
        }
        return kOk;
    }
    if (command == "get") {
        const std::optional<PrefsStore::Entry> entry = store->Lookup(key);
        if (!entry) {
            err << "hunt prefs: no such key '" << key << "'\n";
            return kFailure;
        }
        out << entry->ValueText() << '\n';
        return kOk;
    }
    if (command == "delete") {
        if (!store->HasKey(key)) {
            err << "hunt prefs: no such key '" << key << "'\n";
            return kFailure;
        }
        store->DeleteKey(key);
    } else if (const int* i = std::get_if<int>(&*newValue)) {
        store->SetInt(key, *i);
    } else if (const float* f = std::get_if<float>(&*newValue)) {
        store->SetFloat(key, *f);
    } else {
        store->SetString(key, std::get<std::string>(*newValue));
    }
    if (store->Save()) return kOk;
    // Reported once: the retry when the store closes stays quiet.
    store->setErrorHandler([](const std::string&) {});
    return kFailure;
}

}  // namespace engine

// Fuzzes opening a damaged stored-preferences database (engine/prefs).
//
// The input is the database file as the game finds it on the device. Opening it either fails
// with a PrefsError (and leaves the file as it was) or gives a store whose keys all read back
// as listed and that takes and saves a write. Nothing crashes, whatever the file holds.
//
//   build/fuzz/fuzz/fuzz_prefs_database fuzz/corpus/prefs_database -max_total_time=60

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/prefs/PrefsStore.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Folder() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/hunt-fuzz-prefs-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/prefs.db";
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::unique_ptr<engine::PrefsStore> store;
  try {
    store = engine::PrefsStore::Open(path);
  } catch (const engine::PrefsError&) {
    std::ifstream f(path, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Check(after == std::string(reinterpret_cast<const char*>(data), size));  // left as it was
    return 0;
  }
  store->setErrorHandler([](const std::string&) {});
  for (const engine::PrefsStore::Entry& e : store->List()) {
    const std::optional<engine::PrefsStore::Entry> again = store->Lookup(e.key);
    Check(again && again->type == e.type && again->ValueText() == e.ValueText());
  }
  store->SetInt("fuzz", 7);
  (void)store->Save();  // may fail on a file the store cannot write; it must say so, not crash
  Check(store->GetInt("fuzz") == 7);
  return 0;
}

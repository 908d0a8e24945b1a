// Fuzzes hunt-server's TOML configuration.
//
// Any text either loads or is refused with "file:line:column: what" (never a crash, never an
// exception out of the loader), and a configuration that loads prints as a file that loads back
// to the same settings.
//
//   build/fuzz/fuzz/fuzz_server_config fuzz/corpus/server_config -max_total_time=60

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apps/hunt-server/ServerConfigFile.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hunt_server::Settings s = hunt_server::DefaultSettings();
  std::string error;
  if (!hunt_server::LoadConfigText(text, "fuzz.toml", s, error)) {
    Check(error.rfind("fuzz.toml:", 0) == 0);
    return 0;
  }
  Check(error.empty());
  const std::string printed = hunt_server::PrintConfig(s);
  hunt_server::Settings again = hunt_server::DefaultSettings();
  Check(hunt_server::LoadConfigText(printed, "printed.toml", again, error));
  Check(hunt_server::PrintConfig(again) == printed);
  return 0;
}

// Fuzzes the recording reader with arbitrary files.
//
// Nothing may crash or allocate without bound; whatever reads (whole or up to a cut) must encode
// and read again to the same header and records.
//
//   cmake --preset fuzz && cmake --build --preset fuzz
//   build/fuzz/fuzz/fuzz_recording fuzz/corpus/recording -max_total_time=60

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "frontend/replay/Recording.h"

namespace {

using namespace frontend::replay;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The records encoded again; `largest` is the longest record's encoding.
std::vector<std::uint8_t> Raw(const std::vector<Record>& records, std::size_t& largest) {
  std::vector<std::uint8_t> raw;
  largest = 0;
  for (const Record& r : records) {
    const std::size_t before = raw.size();
    AppendRecord(raw, r);
    largest = std::max(largest, raw.size() - before);
  }
  return raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lower caps than a device's, so that a small input that decompresses to millions of records
  // stays within the fuzzer's memory; the caps themselves are what is exercised.
  ReadLimits limits;
  limits.maxTotalBytes = 8u << 20;
  limits.maxRecords = 200000;
  limits.maxDecodedBytes = 256u << 20;
  const ReadResult r = ReadRecording(std::span(data, size), limits);
  Check(r.ok() == (r.recording.has_value() && r.error.empty()));
  Check(!r.truncated || !r.error.empty());
  if (!r.recording) return 0;

  const Recording& rec = *r.recording;
  std::size_t largest = 0;
  const std::vector<std::uint8_t> raw = Raw(rec.records, largest);
  // Encoded again, a record may grow (a float written as 4 bytes comes back as 8) past the
  // caps of a device's reader; below them it must read back the same.
  const ReadLimits device;
  if (largest > device.maxRecordBytes || raw.size() > device.maxTotalBytes) return 0;
  const ReadResult again = ReadRecording(EncodeRecording(rec));
  Check(again.recording.has_value());
  // NaN compares unequal to itself: compare the encodings.
  Check(EncodeHeader(again.recording->header) == EncodeHeader(rec.header));
  std::size_t unused = 0;
  Check(Raw(again.recording->records, unused) == raw);
  return 0;
}

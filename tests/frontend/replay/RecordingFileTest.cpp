// Reading recordings: every record and value type comes back exactly, a header from a later
// version still reads, and damaged or hostile files get their one-sentence error, keep the
// records before the damage and never crash.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "RecordingFixtures.h"
#include "frontend/replay/RecordingWriter.h"

namespace {

using namespace replay_test;

// Taken by value, so the caller's own list stays without an End record. Where the result is
// compared with a file from RecordingWriter, `frames` has to match the last frame record: the
// sample ends at frame 3, hence the 3 passed with it.
std::vector<Record> WithEnd(std::vector<Record> records, std::uint64_t frames) {
  records.push_back(EndRecord{frames, ""});
  return records;
}

TEST(RecordingFile, EveryRecordAndValueTypeComesBackFromMemory) {
  Recording rec{SampleHeader(), WithEnd(SampleRecords(), 3)};
  const ReadResult r = ReadRecording(EncodeRecording(rec));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.recording->header, rec.header);
  EXPECT_EQ(r.recording->records, rec.records);
}

TEST(RecordingFile, AHeaderFromALaterVersionReadsWithDefaultsForWhatItLacks) {
  // {"seed": 5, "later_key": {"x": [1, 2]}, 7: "z"}: one known key, one unknown, one not a string.
  const Bytes map = {0x83, 0xa4, 's', 'e', 'e',  'd',  0x05, 0xa9, 'l',  'a',  't',  'e',  'r',
                     '_',  'k',  'e', 'y', 0x81, 0xa1, 'x',  0x92, 0x01, 0x02, 0x07, 0xa1, 'z'};
  // The End record is needed here: a file without one reports an error, and ok() would then fail
  // for a reason unrelated to the header.
  const ReadResult r = ReadRecording(File(map, Compress(Raw({EndRecord{0, ""}}))));
  ASSERT_TRUE(r.ok()) << r.error;
  // A fresh Header supplies the defaults and only the seed differs. The test therefore also fails
  // if the nested map or the integer key makes the reader lose its place or spill into another
  // field.
  Header expected;
  expected.seed = 5;
  EXPECT_EQ(r.recording->header, expected);
}

// Depth counts the innermost Int as well as the lists around it: 1 gives the bare Int, 8 gives
// seven lists around it. Each pass puts a copy of the value so far into a new list, so 8 and 9
// fall on either side of the reader's nesting limit.
Value Nested(int depth) {
  Value v = Make(Value::Type::Int);
  for (int k = 1; k < depth; ++k) {
    Value list = Make(Value::Type::List);
    list.list.push_back(v);
    v = list;
  }
  return v;
}

// MessagePack values mark their own extent, so raw records can be joined with nothing between
// them. This lets a broken record sit between good ones before the whole is compressed.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct BadFile {
  const char* name;
  Bytes file;
  std::string error;  // "" for a file that reads whole
  bool truncated = false;
  // 0 is not the same as -1: the header was read and a recording comes back, but with no records
  // in it.
  int recordsKept = -1;  // -1: not even the header could be read
  ReadLimits limits = {};
};

std::vector<BadFile> BadFiles() {
  const Bytes map = HeaderMap();
  // Placed ahead of a damaged record, this one shows that what was read before the damage is kept.
  const Bytes frame1 = Raw({FrameRecord{1, 0.02, 0, 0}});
  const Bytes frames3 = Raw({FrameRecord{1, 0.02, 0, 0}, FrameRecord{2, 0.02, 0, 0}, FrameRecord{3, 0.02, 0, 0}});
  const Bytes end = Raw({EndRecord{1, ""}});
  // The damage is built in before compression, so the zstd layer stays valid and the expected
  // error has to come from decoding the records.
  auto whole = [&](const Bytes& raw) { return File(map, Compress(raw)); };
  InputRecord deep{1, engine::InputKind::Operation, {}, {Nested(9)}};
  InputRecord deepest{1, engine::InputKind::Operation, {}, {Nested(8)}};
  // The casts make numbers that the reader does not know. AppendRecord still encodes them, which
  // is why the expected messages can name 21, 13 and 8.
  InputRecord badKind{1, static_cast<engine::InputKind>(21), {}, {}};
  InputRecord badValue{1, engine::InputKind::Operation, {}, {Make(static_cast<Value::Type>(13))}};
  LinkRecord badCall = Link(1, static_cast<LinkCall>(8), 1);
  // Three records shared by three limits. One frame record takes more than 10 bytes but no more
  // than 20, and two take more than 20. The record count therefore stops at the End with two kept,
  // the byte total at the second frame with one kept, and the record cap at the first frame with
  // none.
  Bytes smallLimits = whole(Cat({frame1, frame1, end}));
  ReadLimits twoRecords;
  twoRecords.maxRecords = 2;
  ReadLimits twentyBytes;
  twentyBytes.maxTotalBytes = 20;
  ReadLimits tenByteRecords;
  tenByteRecords.maxRecordBytes = 10;
  ReadLimits lowMemory;  // room for the first frame and its input of many null values, not the next
  InputRecord nulls{1, engine::InputKind::Operation, {}, std::vector<Value>(1000)};
  // Worked out with sizeof so that the cap follows the platform's type sizes. The frame uses one
  // Record, the input another plus its 1000 Values, and the second frame record then has no room
  // left, so two records are kept.
  lowMemory.maxDecodedBytes = 2 * sizeof(Record) + 1000 * sizeof(Value);
  ReadLimits tenByteHeader;
  tenByteHeader.maxHeaderBytes = 10;
  const std::string corrupt = "the recording is corrupt: ";
  // Messages count records from 1, so "record 2" goes with one record kept. `truncated` is
  // expected only where the bytes are good as far as they go: "HUNT" can be the start of the
  // magic, "hello" cannot. The rows declaring 4 GiB or 4 billion elements hold just the length
  // bytes, yet expect the size error and not a truncation, so the declared length has to be judged
  // before the data is waited for.
  return {
      {"empty", {}, "not a hunt recording (the file is empty)"},
      {"another magic", Bytes{'H', 'U', 'N', 'T', 'R', 'E', 'X', '\n', 1, 0, 0, 0},
       "not a hunt recording (the file does not start with HUNTREC)"},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a hunt recording (the file does not start with HUNTREC)"},
      {"half the magic", Bytes{'H', 'U', 'N', 'T'}, "the recording is truncated: it ends inside its header", true},
      {"version 7", File(map, Compress(end), 7),
       "recording format version 7 is not supported (this build reads version 1)"},
      {"header length beyond the file", File(map, {}, 1, 1000),
       "the recording is truncated: it ends inside its header (" + std::to_string(map.size()) + " of 1000 bytes)",
       true},
      {"header length over the cap", File(map, {}, 1, 2u << 20), corrupt + "its header is larger than 1 MiB"},
      {"header over a lower cap", whole(end), corrupt + "its header is larger than 10 bytes", false, -1, tenByteHeader},
      {"header a list", File(Bytes{0x92, 0x01, 0x02}, Compress(end)), corrupt + "its header is not a MessagePack map"},
      {"header with bytes after its map", File(Bytes{0x80, 0x01}, Compress(end)),
       corrupt + "its header is not a MessagePack map"},
      {"header field of another type", File(Bytes{0x81, 0xa4, 's', 'e', 'e', 'd', 0xa1, 'x'}, Compress(end)),
       corrupt + "its header has a seed that is not an unsigned integer"},
      {"only a header", File(map, {}), "the recording has no end record (cut before its first frame)", true, 0},
      {"no end record", whole(frames3), "the recording has no end record (cut after frame 3)", true, 3},
      {"not zstd after the header", File(map, Bytes{1, 2, 3, 4, 5, 6, 7, 8}),
       corrupt + "zstd: Unknown frame descriptor", false, 0},
      {"unknown record type", whole(Cat({frame1, Bytes{0x92, 0x09, 0x01}, end})),
       corrupt + "record 2 is not a MessagePack array of a known record type", false, 1},
      {"a record that is a number", whole(Cat({frame1, Bytes{0x05}, end})),
       corrupt + "record 2 is not a MessagePack array of a known record type", false, 1},
      {"a field of another type", whole(Cat({Bytes{0x95, 0x01, 0xa1, 'x', 0x00, 0x00, 0x00}, end})),
       corrupt + "record 1 (frame record) has a frame that is not an unsigned integer", false, 0},
      {"a string declared 4 GiB long", whole(Cat({frame1, Bytes{0x93, 0x05, 0x01, 0xdb, 0xff, 0xff, 0xff, 0xff}})),
       corrupt + "record 2 is larger than 4 MiB", false, 1},
      {"a message declared 4 GiB long",
       whole(Cat({frame1, Bytes{0x94, 0x03, 0x01, 0x05, 0xc6, 0xff, 0xff, 0xff, 0xff}})),
       corrupt + "record 2 is larger than 4 MiB", false, 1},
      {"a list declared 4 billion long", whole(Cat({frame1, Bytes{0xdd, 0xff, 0xff, 0xff, 0xff}})),
       corrupt + "record 2 is larger than 4 MiB", false, 1},
      {"values 8 deep", whole(Cat({frame1, Raw({deepest}), end})), "", false, 3},
      {"values 9 deep", whole(Cat({frame1, Raw({deep}), end})),
       corrupt + "record 2 is nested too deep (values nest at most 8 deep)", false, 1},
      {"an unknown input kind", whole(Cat({frame1, Raw({badKind}), end})),
       corrupt + "record 2 (input record) has an unknown input kind 21", false, 1},
      {"an unknown value type", whole(Cat({frame1, Raw({badValue}), end})),
       corrupt + "record 2 (input record) has an unknown value type 13", false, 1},
      {"an unknown link call", whole(Cat({frame1, Raw({badCall}), end})),
       corrupt + "record 2 (link record) has an unknown link call 8", false, 1},
      {"a record after the end", whole(Cat({frame1, end, frame1})), corrupt + "record 3 follows the end record", false,
       2},
      {"over the record count", smallLimits, "the recording is too large: it has more than 2 records", false, 2,
       twoRecords},
      {"over the decompressed total", smallLimits,
       "the recording is too large: its records come to more than 20 bytes decompressed", false, 1, twentyBytes},
      {"over the memory cap: a few file bytes per value", whole(Cat({frame1, Raw({nulls}), frame1, end})),
       "the recording is too large: its records take more than " + std::to_string(lowMemory.maxDecodedBytes) +
           " bytes of memory",
       false, 2, lowMemory},
      {"a record over a lower cap", smallLimits, corrupt + "record 1 is larger than 10 bytes", false, 0,
       tenByteRecords},
  };
}

TEST(RecordingFile, DamagedAndHostileFilesGetTheirErrorAndKeepTheRecordsBefore) {
  for (const BadFile& c : BadFiles()) {
    SCOPED_TRACE(c.name);
    const ReadResult r = ReadRecording(c.file, c.limits);
    // The whole message is compared, so rewording an error in the reader means changing the table
    // as well.
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.truncated, c.truncated);
    // A recording can come back together with an error. Only a negative recordsKept expects none
    // at all.
    ASSERT_EQ(r.recording.has_value(), c.recordsKept >= 0);
    if (r.recording) {
      EXPECT_EQ(static_cast<int>(r.recording->records.size()), c.recordsKept);
    }
  }
}

// The records of a file written one record per batch, as a device's writer leaves it.
Bytes PerRecordBatches(const Recording& rec, std::size_t& headerSize) {
  // Declared before the writer and so destroyed after it: the folder is removed only once the
  // writer is gone.
  TempDir dir;
  std::string error;
  auto w = RecordingWriter::Open(dir.path("r.rec"), rec.header, &error);
  // Throws because gtest's ASSERT macros return from the function without a value, which a helper
  // returning Bytes cannot do.
  if (!w) throw std::runtime_error(error);
  for (const Record& r : rec.records) {
    w->Add(r);
    // A Flush after each Add gives every record its own batch, and so gives the cut test a
    // boundary after every record.
    w->Flush();
  }
  // Close appends the End record, so `rec` must come without one. It also has to finish before the
  // file is read back below.
  if (!w->Close("", &error)) throw std::runtime_error(error);
  headerSize = EncodeHeader(rec.header).size();
  std::ifstream in(dir.path("r.rec"), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(RecordingFile, EveryCutOfAFileReadsAsTruncatedUpToItsLastWholeBatch) {
  const Recording rec{SampleHeader(), SampleRecords()};
  std::size_t headerSize = 0;
  const Bytes file = PerRecordBatches(rec, headerSize);
  const std::vector<Record> all = WithEnd(rec.records, 3);
  std::set<std::size_t> kept;
  // Stops before file.size(), so every prefix lacks at least one byte and must report an error.
  // Cut 0 is the one case not marked truncated, since an empty file is reported as no recording at
  // all.
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    SCOPED_TRACE(cut);
    const ReadResult r = ReadRecording(std::span(file.data(), cut));
    ASSERT_FALSE(r.error.empty());
    EXPECT_EQ(r.truncated, cut > 0);
    // The header is usable from the very byte that completes it, even with no compressed data
    // behind it.
    ASSERT_EQ(r.recording.has_value(), cut >= headerSize);
    if (!r.recording) continue;
    EXPECT_EQ(r.recording->header, rec.header);
    const auto& got = r.recording->records;
    ASSERT_LE(got.size(), all.size());
    // This form of std::equal takes the second range to be long enough. The ASSERT_LE before it
    // ends the test before a longer result could run past the end of `all`.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
    kept.insert(got.size());
  }
  // Each batch was flushed to the file whole: some cut keeps exactly the first n records, for
  // every n, and the whole file reads.
  for (std::size_t n = 0; n <= rec.records.size(); ++n) EXPECT_TRUE(kept.count(n)) << n << " records";
  const ReadResult whole = ReadRecording(file);
  ASSERT_TRUE(whole.ok()) << whole.error;
  EXPECT_EQ(whole.recording->records, all);
}

TEST(RecordingFile, AFlippedBitInTheCompressedRecordsNeverReadsAsAGoodFile) {
  const Recording rec{SampleHeader(), WithEnd(SampleRecords(), 3)};
  const Bytes file = EncodeRecording(rec);
  // Flips start after the header, because the records are what this test compares.
  const std::size_t start = EncodeHeader(rec.header).size();
  int refused = 0;
  for (std::size_t at = start; at < file.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      // A fresh copy for each flip, so exactly one bit differs from the good file at a time.
      Bytes damaged = file;
      damaged[at] ^= static_cast<std::uint8_t>(1u << bit);
      const ReadResult r = ReadRecording(damaged);
      if (!r.ok()) {
        ++refused;
        continue;
      }
      // Only a bit the decompressor ignores may leave the file readable, and then as it was.
      ASSERT_EQ(r.recording->records, rec.records) << "byte " << at << " bit " << bit;
    }
  }
  // Without this the loop would also pass if no flip were ever noticed, or if nothing followed the
  // header.
  EXPECT_GT(refused, 0);
}

// The fuzzer starts from these: they must stay what they were made as when the format changes
// (HUNT_WRITE_FUZZ_SEEDS=1 writes them again from the sample recording).
TEST(RecordingFile, TheFuzzSeedsAreAWholeAndACutRecording) {
  const std::string seeds = std::string(HUNT_SOURCE_ASSETS_DIR) + "/../fuzz/corpus/recording/";
  // The cut seed holds the sample's records up to its second frame.
  const std::vector<Record> records = SampleRecords();
  // 0 stands for "not found yet", so the loop stores the index plus one, which is also the number
  // of records to keep. Frame 2 is at index 9 of the sample, which gives 10.
  std::size_t cutAt = 0;
  for (std::size_t i = 0; i < records.size() && !cutAt; ++i)
    if (const auto* f = std::get_if<FrameRecord>(&records[i]); f && f->frame == 2) cutAt = i + 1;
  ASSERT_GT(cutAt, 0u);
  // Any value of the variable turns writing on. The checks below then run on the files just
  // written.
  if (std::getenv("HUNT_WRITE_FUZZ_SEEDS")) {
    auto write = [&](const std::string& name, std::vector<Record> rs) {
      const std::vector<std::uint8_t> bytes = EncodeRecording(Recording{SampleHeader(), std::move(rs)});
      std::ofstream(seeds + name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("every_record", WithEnd(records, 3));
    write("no_end_record", std::vector<Record>(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(cutAt)));
  }
  // Compared with today's sample, so a change to SampleHeader or SampleRecords fails here until
  // the seeds are written again.
  const ReadResult whole = ReadRecordingFile(seeds + "every_record");
  ASSERT_TRUE(whole.ok()) << whole.error;
  EXPECT_EQ(whole.recording->header, SampleHeader());
  EXPECT_EQ(whole.recording->records, WithEnd(SampleRecords(), 3));
  const ReadResult cut = ReadRecordingFile(seeds + "no_end_record");
  EXPECT_EQ(cut.error, "the recording has no end record (cut after frame 2)");
  ASSERT_TRUE(cut.recording);
  EXPECT_EQ(cut.recording->records,
            std::vector<Record>(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(cutAt)));
}

TEST(RecordingFile, AMissingOrOversizedFileIsRefusedByName) {
  TempDir dir;
  EXPECT_EQ(ReadRecordingFile(dir.path("none.rec")).error,
            "cannot open " + dir.path("none.rec") + ": No such file or directory");
  EXPECT_EQ(ReadRecordingFile(dir.dir().string()).error, "cannot read " + dir.dir().string() + ": not a regular file");
  const std::string big = dir.path("big.rec");
  std::ofstream(big).put('H');
  // 1073741825 bytes, one over the limit. An H followed by zeros would also fail the magic check,
  // so getting the size message shows that the size is tested first.
  std::filesystem::resize_file(big, (std::uintmax_t{1} << 30) + 1);  // sparse: takes no disk
  EXPECT_EQ(ReadRecordingFile(big).error,
            "cannot read " + big + ": the file is larger than 1 GiB (" + std::to_string((1u << 30) + 1) + " bytes)");
}

}  // namespace

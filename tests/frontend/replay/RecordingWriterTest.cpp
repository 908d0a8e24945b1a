// Writing recordings from the device's thread: what it adds comes back from the file, a disk that
// falls behind cuts the recording instead of holding frames or memory, a record that could not be
// read back cuts it too, and a file that cannot be made says why.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "RecordingFixtures.h"
#include "frontend/replay/RecordingWriter.h"

namespace {

using namespace replay_test;

TEST(RecordingWriterThreads, EveryRecordAndValueTypeComesBackFromTheFile) {
  TempDir dir;
  const Header header = SampleHeader();
  const std::vector<Record> records = SampleRecords();
  std::string error;
  auto w = RecordingWriter::Open(dir.path("match.rec"), header, &error);
  ASSERT_TRUE(w) << error;
  EXPECT_EQ(w->path(), dir.path("match.rec"));
  int flushes = 0;
  for (const Record& r : records) {
    if (std::holds_alternative<FrameRecord>(r)) {
      w->Flush();  // one batch a frame, as the device hands them over
      ++flushes;
    }
    w->Add(r);
  }
  ASSERT_TRUE(w->Close("", &error)) << error;
  EXPECT_TRUE(w->Close());  // later calls do nothing

  const ReadResult r = ReadRecordingFile(dir.path("match.rec"));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.recording->header, header);
  std::vector<Record> expected = records;
  expected.push_back(EndRecord{3, ""});
  EXPECT_EQ(r.recording->records, expected);

  const RecordingWriter::Stats s = w->stats();
  EXPECT_EQ(s.records, expected.size());
  EXPECT_EQ(s.rawBytes, Raw(expected).size());
  EXPECT_EQ(s.compressedBytes, std::filesystem::file_size(dir.path("match.rec")) - EncodeHeader(header).size());
  EXPECT_EQ(s.batches, static_cast<std::uint64_t>(flushes) + 1);  // the first Flush had nothing; the End's batch
  EXPECT_FALSE(s.cut);
}

TEST(RecordingWriterThreads, ADestroyedWriterClosesItsFile) {
  TempDir dir;
  {
    auto w = RecordingWriter::Open(dir.path("r.rec"), {}, nullptr);
    ASSERT_TRUE(w);
    w->Add(FrameRecord{1, 0.02, 0, 0});
    w->Add(EndRecord{99, "not the writer's own"});  // ignored: Close writes the End record
  }
  const ReadResult r = ReadRecordingFile(dir.path("r.rec"));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.recording->records, (std::vector<Record>{FrameRecord{1, 0.02, 0, 0}, EndRecord{1, ""}}));
}

std::vector<Record> Frames(std::uint64_t from, std::uint64_t to) {
  std::vector<Record> out;
  for (std::uint64_t f = from; f <= to; ++f) out.push_back(FrameRecord{f, 0.02, 0, 0});
  return out;
}

TEST(RecordingWriterThreads, AQueueOverItsCapCutsTheRecordingAtTheBatchThatOverflowed) {
  TempDir dir;
  WriterOptions options;
  options.maxQueuedBytes = 3 * Raw(Frames(1, 1)).size();  // three one-frame batches
  options.holdWorkerUntilClose = true;                    // a disk that does not keep up
  std::string error;
  auto w = RecordingWriter::Open(dir.path("r.rec"), {}, &error, options);
  ASSERT_TRUE(w) << error;
  for (const Record& frame : Frames(1, 6)) {
    w->Add(frame);
    w->Flush();
    EXPECT_EQ(w->stats().cut, std::get<FrameRecord>(frame).frame >= 4);
  }
  EXPECT_EQ(w->stats().records, 3u);
  ASSERT_TRUE(w->Close("", &error)) << error;

  const ReadResult r = ReadRecordingFile(dir.path("r.rec"));
  ASSERT_TRUE(r.ok()) << r.error;
  std::vector<Record> expected = Frames(1, 3);
  expected.push_back(EndRecord{3, "the recording was cut: the disk did not keep up"});
  EXPECT_EQ(r.recording->records, expected);
}

TEST(RecordingWriterThreads, ARecordThatCouldNotBeReadBackCutsTheRecordingBeforeIt) {
  Value deep = Make(Value::Type::Int);
  for (int k = 1; k < 9; ++k) {
    Value list = Make(Value::Type::List);
    list.list.push_back(deep);
    deep = list;
  }
  LinkRecord huge = Link(2, LinkCall::Poll, 1);
  huge.bytes.assign(5u << 20, 0x55);
  const struct {
    const char* name;
    Record record;
    std::string reason;
  } cases[] = {
      {"values 9 deep", InputRecord{2, engine::InputKind::Operation, {}, {deep}},
       "the recording was cut: an input has a value of unknown type or nested more than 8 deep (frame 2)"},
      {"an unknown input kind", InputRecord{2, static_cast<engine::InputKind>(0), {}, {}},
       "the recording was cut: an input of unknown kind 0 (frame 2)"},
      {"an unknown link call", Link(2, static_cast<LinkCall>(9), 1),
       "the recording was cut: a link call 9 is unknown (frame 2)"},
      {"a 5 MiB message", huge, "the recording was cut: a record of frame 2 is larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto w = RecordingWriter::Open(dir.path("r.rec"), {}, nullptr);
    ASSERT_TRUE(w);
    w->Add(FrameRecord{1, 0.02, 0, 0});
    w->Flush();
    w->Add(FrameRecord{2, 0.02, 0, 0});  // in the batch with the bad record: kept
    w->Add(c.record);
    w->Add(FrameRecord{3, 0.02, 0, 0});
    EXPECT_TRUE(w->stats().cut);
    ASSERT_TRUE(w->Close());
    const ReadResult r = ReadRecordingFile(dir.path("r.rec"));
    ASSERT_TRUE(r.ok()) << r.error;
    std::vector<Record> expected = Frames(1, 2);
    expected.push_back(EndRecord{2, c.reason});
    EXPECT_EQ(r.recording->records, expected);
  }
}

TEST(RecordingWriterThreads, AFileThatCannotBeMadeOrWrittenSaysWhy) {
  TempDir dir;
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.path("no-such-folder/r.rec"),
       "cannot create " + dir.path("no-such-folder/r.rec") + ": No such file or directory"},
      {dir.dir().string(), "cannot create " + dir.dir().string() + ": Is a directory"},
      {"/dev/full", "cannot write /dev/full: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(RecordingWriter::Open(c.path, SampleHeader(), &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
  // A header that a reader would refuse is not written.
  Header noStep = SampleHeader();
  noStep.frameStep = 0;
  Header badPref = SampleHeader();
  badPref.prefs.push_back({"Odd", 9, 0, 0, ""});
  const std::string path = dir.path("r.rec");
  std::string error;
  EXPECT_EQ(RecordingWriter::Open(path, noStep, &error), nullptr);
  EXPECT_EQ(error, "cannot record to " + path + ": the frame step 0 is not a positive number");
  EXPECT_EQ(RecordingWriter::Open(path, badPref, &error), nullptr);
  EXPECT_EQ(error, "cannot record to " + path + ": the stored preference \"Odd\" has an unknown type 9");
}

// Records a little over 4 KiB under a file size limit of 4 KiB, then exits 0 when Close said
// why it failed (on stderr), 1 when it claimed success.
[[noreturn]] void RecordPastAFileSizeLimit(const std::string& path) {
  const rlimit limit{4096, 4096};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, SIG_IGN);
  std::string error;
  auto w = RecordingWriter::Open(path, {}, &error);
  if (!w) {
    std::fprintf(stderr, "open: %s\n", error.c_str());
    std::_Exit(2);
  }
  std::uint32_t noise = 1;
  for (std::uint64_t f = 1; f <= 20; ++f) {
    LinkRecord poll = Link(f, LinkCall::Poll, 1);
    for (int k = 0; k < 1000; ++k) {
      noise = noise * 1664525u + 1013904223u;  // incompressible bytes
      poll.bytes.push_back(static_cast<std::uint8_t>(noise >> 24));
    }
    w->Add(poll);
    w->Flush();
  }
  const bool ok = w->Close("", &error);
  std::fprintf(stderr, "%s\n", error.c_str());
  std::_Exit(ok ? 1 : 0);
}

// A disk that takes the header and then refuses the rest (a file size limit, in a child process):
// Close reports it instead of a recording that looks whole.
TEST(RecordingWriterThreads, AWriteTheFileRefusesFailsTheClose) {
  TempDir dir;
  const std::string path = dir.path("r.rec");
  EXPECT_EXIT(RecordPastAFileSizeLimit(path), ::testing::ExitedWithCode(0),
              "cannot write " + path + ": File too large");
}

}  // namespace

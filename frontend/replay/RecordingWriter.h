#pragma once
// Writes a recording to a file without ever making a frame wait for the disk.
//
// The device's thread adds records to the current batch (encoding them is all it does) and
// hands the batch over at the end of each frame; a worker thread compresses the batches (zstd,
// level 3) and writes them. When the disk falls so far behind that more than `maxQueuedBytes`
// wait, the recording is cut: later records are dropped, and the file ends with an End record
// that says so, rather than the game slowing down or memory growing without bound.

#include <cstdint>
#include <memory>
#include <string>

#include "frontend/replay/Recording.h"

namespace frontend::replay {

struct WriterOptions {
  std::size_t maxQueuedBytes = 64u << 20;
  int compressionLevel = 3;
  /// The worker writes nothing until Close, as a disk that has stopped keeping up would
  /// (tests of the cut).
  bool holdWorkerUntilClose = false;
};

class RecordingWriter {
 public:
  /// Creates (or replaces) `path` and writes the header; null with `error` set when it cannot.
  static std::unique_ptr<RecordingWriter> Open(const std::string& path, const Header& header, std::string* error,
                                               WriterOptions options = {});
  /// Closes the recording (as Close("")) when it was not closed.
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  /// Adds a record to the current batch (the device's thread only). The End record is Close's
  /// alone: one given here is ignored. A record that a reader would refuse (an input or link
  /// call outside its enumeration, values nested more than 8 deep, over 4 MiB encoded) cuts
  /// the recording there, as the disk falling behind does, so that the file stays readable.
  void Add(const Record& record);
  /// Hands the current batch to the worker thread; never waits for it.
  void Flush();
  /// Adds the End record (the last frame seen, and `reason`, "" for a normal end, or the cut's
  /// reason when the recording was cut), writes everything, finishes the file. False with
  /// `error` set when the file could not be written whole. Later calls do nothing.
  bool Close(const std::string& reason = "", std::string* error = nullptr);

  struct Stats {
    std::uint64_t records = 0;
    std::uint64_t rawBytes = 0;         ///< encoded records, before compression
    std::uint64_t compressedBytes = 0;  ///< written to the file after the header (so far)
    std::uint64_t batches = 0;
    bool cut = false;  ///< records were dropped: the worker fell behind (or a record could not be stored)
  };
  Stats stats() const;
  const std::string& path() const;

 private:
  struct Impl;
  explicit RecordingWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace frontend::replay

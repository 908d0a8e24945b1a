// The recording writer: the device's thread encodes records into a batch and hands it over; one
// worker thread compresses the batches and writes them, flushing the compressor at each batch so
// that a file cut short (a crash, a dead battery) still reads up to its last whole batch.

#include "frontend/replay/RecordingWriter.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "frontend/replay/RecordingCodec.h"

#include <zstd.h>

namespace frontend::replay {

namespace {

constexpr const char* kCutDiskReason = "the recording was cut: the disk did not keep up";

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes all of `data`; false with errno set when the file refuses some of it.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // A signal arrived before any byte was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of nothing sets no errno, yet callers build their message from it, so EIO stands
      // in.
      if (n == 0) errno = EIO;
      return false;
    }
    // A write may take only part: with 100 bytes to go and 60 taken, the next round starts 60
    // bytes on and asks for 40.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the reader would take the record back: known kinds and calls, values at most
// kMaxValueDepth deep. "" when it would, else why not.
std::string WhyUnreadable(const Record& record) {
  if (const auto* in = std::get_if<InputRecord>(&record)) {
    // The check is on the number, as an enum can hold values that have no name; 0 is refused as
    // well as whatever lies above Last.
    const auto kind = static_cast<unsigned>(in->kind);
    if (kind < 1 || kind > static_cast<unsigned>(engine::InputKind::Last)) {
      return fmt::format("an input of unknown kind {}", kind);
    }
    for (const Value& v : in->args) {
      if (!ValueFits(v)) {
        return fmt::format("an input has a value of unknown type or nested more than {} deep", kMaxValueDepth);
      }
    }
  } else if (const auto* link = std::get_if<LinkRecord>(&record)) {
    const auto call = static_cast<unsigned>(link->call);
    if (call < 1 || call > static_cast<unsigned>(LinkCall::Last)) return fmt::format("a link call {} is unknown", call);
  }
  return "";
}

// The frame number used in cut messages. The member is picked at compile time, so a record type
// without `frame` must have `frames` or this does not build.
std::uint64_t FrameOf(const Record& record) {
  return std::visit(
      [](const auto& r) -> std::uint64_t {
        if constexpr (requires { r.frame; }) {
          return r.frame;
        } else {
          return r.frames;
        }
      },
      record);
}

}  // namespace

// State is split by thread: the device's thread fills `batch` without a lock, `mutex` guards the
// hand-over, and the worker alone uses `cctx` and `writeError` until it is joined.
struct RecordingWriter::Impl {
  struct Batch {
    std::vector<std::uint8_t> bytes;
    bool last = false;  ///< holds the End record: the stream ends after it
  };

  std::string path;
  WriterOptions options;
  int fd = -1;
  std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> cctx{nullptr, ZSTD_freeCCtx};

  // The device's thread only.
  std::vector<std::uint8_t> batch;
  // Kept so that a batch refused at the cap can be taken out of the `records` total again.
  std::uint64_t batchRecords = 0;
  std::uint64_t batchFrame = 0;  ///< the last frame begun in the batch, 0 for none
  // Moves on only when a batch is queued, so the End record never names a frame whose batch was
  // dropped.
  std::uint64_t lastKeptFrame = 0;
  // Never reset: after a cut nothing more is added, so the recording ends early instead of having
  // a hole in the middle.
  bool dropping = false;
  std::string cutReason;
  bool closed = false;
  bool closeOk = true;
  std::string closeError;

  // Shared with the worker, under `mutex`.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Batch> queue;
  // Includes the batch the worker is compressing, since its size is taken off only afterwards.
  std::size_t queuedBytes = 0;
  bool stopping = false;
  std::vector<std::vector<std::uint8_t>> spare;  ///< written batches, their memory kept for reuse

  // The worker's, read by Close after it joined.
  std::string writeError;

  std::atomic<std::uint64_t> records{0}, rawBytes{0}, compressedBytes{0}, batches{0};
  std::atomic<bool> cut{false};

  std::thread worker;

  // Only the first reason is kept, and Close puts it in the End record in place of the caller's.
  void Cut(std::string reason) {
    dropping = true;
    if (cutReason.empty()) cutReason = std::move(reason);
    cut.store(true, std::memory_order_relaxed);
  }

  // Hands the current batch over; the `last` one (the End record's) goes past the cap.
  void Hand(bool last) {
    if (batch.empty() && !last) return;
    std::unique_lock lock(mutex);
    // With a cap of 100 and 70 bytes queued, a batch of 30 is taken and one of 40 is dropped
    // whole. The device's thread never waits for the disk here.
    if (!last && queuedBytes + batch.size() > options.maxQueuedBytes) {
      lock.unlock();
      // Add has already counted these records and bytes, so the totals must go back by exactly
      // this batch.
      records.fetch_sub(batchRecords, std::memory_order_relaxed);
      rawBytes.fetch_sub(batch.size(), std::memory_order_relaxed);
      batch.clear();
      batchRecords = 0;
      batchFrame = 0;
      Cut(kCutDiskReason);
      return;
    }
    queuedBytes += batch.size();
    Batch b;
    b.bytes = std::move(batch);
    b.last = last;
    queue.push_back(std::move(b));
    if (!spare.empty()) {
      // Spare vectors were cleared by the worker but keep their capacity, which saves growing a
      // new one from nothing.
      batch = std::move(spare.back());
      spare.pop_back();
    } else {
      batch = {};
    }
    // Set under the same lock as the push, so a worker that sees `stopping` also finds the last
    // batch in the queue.
    if (last) stopping = true;
    lock.unlock();
    wake.notify_one();
    batches.fetch_add(1, std::memory_order_relaxed);
    if (batchFrame != 0) lastKeptFrame = batchFrame;
    batchRecords = 0;
    batchFrame = 0;
  }

  void Work() {
    std::vector<std::uint8_t> out(ZSTD_CStreamOutSize());
    for (;;) {
      Batch b;
      {
        std::unique_lock lock(mutex);
        // With holdWorkerUntilClose the queue only fills until the last batch comes. After that
        // the predicate stays true, and the batches are drained in order without waiting.
        wake.wait(lock, [&] { return stopping || (!options.holdWorkerUntilClose && !queue.empty()); });
        if (queue.empty()) return;
        b = std::move(queue.front());
        queue.pop_front();
      }
      // After a failure, batches are still taken and discarded: the stream cannot go on past a
      // gap, but `queuedBytes` must fall and the last batch must be reached for Close to join.
      if (writeError.empty()) Compress(b, out);
      {
        std::lock_guard lock(mutex);
        // Must come before the clear below, which would make the size 0.
        queuedBytes -= b.bytes.size();
        if (spare.size() < 4) {
          b.bytes.clear();
          spare.push_back(std::move(b.bytes));
        }
      }
      if (b.last) return;
    }
  }

  void Compress(const Batch& b, std::vector<std::uint8_t>& out) {
    ZSTD_inBuffer in{b.bytes.data(), b.bytes.size(), 0};
    // A flush makes everything so far decodable but leaves the zstd frame open for the next batch;
    // only the last batch ends it.
    const ZSTD_EndDirective mode = b.last ? ZSTD_e_end : ZSTD_e_flush;
    std::size_t left = 0;
    // A result above 0 means zstd still holds output, for example when `out` was filled, so it is
    // called again with an emptied buffer until it reports 0.
    do {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      left = ZSTD_compressStream2(cctx.get(), &o, &in, mode);
      if (ZSTD_isError(left)) {
        writeError = fmt::format("cannot compress the recording {}: zstd: {}", path, ZSTD_getErrorName(left));
        return;
      }
      if (o.pos > 0) {
        if (!WriteAll(fd, out.data(), o.pos)) {
          writeError = fmt::format("cannot write {}: {}", path, ErrnoText(errno));
          return;
        }
        compressedBytes.fetch_add(o.pos, std::memory_order_relaxed);
      }
    } while (left != 0);
  }
};

std::unique_ptr<RecordingWriter> RecordingWriter::Open(const std::string& path, const Header& header,
                                                       std::string* error, WriterOptions options) {
  auto fail = [&](std::string message) -> std::unique_ptr<RecordingWriter> {
    if (error) *error = std::move(message);
    return nullptr;
  };
  const std::vector<std::uint8_t> head = EncodeHeader(header);
  // The header is checked before the file is opened, because opening truncates: a refused header
  // leaves an existing file as it was.
  const ReadLimits limits;
  if (head.size() - 16 > limits.maxHeaderBytes) {
    return fail(fmt::format("cannot record to {}: the header (its stored preferences) is larger than 1 MiB", path));
  }
  // What a reader would refuse in the header.
  if (!(header.frameStep > 0) || !std::isfinite(header.frameStep)) {
    // NaN ends up here too, as it fails the comparison with 0; infinity is caught by isfinite.
    return fail(fmt::format("cannot record to {}: the frame step {} is not a positive number", path, header.frameStep));
  }
  for (const PrefEntry& p : header.prefs) {
    if (p.type < 1 || p.type > 3) {
      return fail(
          fmt::format("cannot record to {}: the stored preference \"{}\" has an unknown type {}", path, p.key, p.type));
    }
  }
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->options = options;
  impl->cctx.reset(ZSTD_createCCtx());
  if (!impl->cctx) return fail(fmt::format("cannot record to {}: out of memory", path));
  ConfigureCompressor(impl->cctx.get(), options.compressionLevel);

  impl->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (impl->fd < 0) return fail(fmt::format("cannot create {}: {}", path, ErrnoText(errno)));
  // The header goes out uncompressed and before the worker starts, so two threads never write to
  // the file at once.
  if (!WriteAll(impl->fd, head.data(), head.size())) {
    // Saved first, since close may overwrite errno.
    const int e = errno;
    ::close(impl->fd);
    return fail(fmt::format("cannot write {}: {}", path, ErrnoText(e)));
  }
  try {
    // The worker can hold this pointer because moving the unique_ptr does not move the Impl, and
    // Close joins the thread before the Impl is destroyed.
    Impl* raw = impl.get();
    impl->worker = std::thread([raw] { raw->Work(); });
  } catch (const std::system_error& e) {
    ::close(impl->fd);
    return fail(fmt::format("cannot record to {}: no writer thread ({})", path, e.what()));
  }
  return std::unique_ptr<RecordingWriter>(new RecordingWriter(std::move(impl)));
}

RecordingWriter::RecordingWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RecordingWriter::~RecordingWriter() {
  // Destroying a std::thread that was not joined terminates the program, so an open writer is
  // closed here; its error is lost, and callers who need it call Close themselves.
  if (impl_ && !impl_->closed) Close("");
}

void RecordingWriter::Add(const Record& record) {
  Impl& m = *impl_;
  // An End record from outside is ignored, as Close writes the only one.
  if (m.closed || m.dropping || std::holds_alternative<EndRecord>(record)) return;
  if (std::string why = WhyUnreadable(record); !why.empty()) {
    m.Cut(fmt::format("the recording was cut: {} (frame {})", why, FrameOf(record)));
    return;
  }
  const std::size_t before = m.batch.size();
  AppendRecord(m.batch, record);
  const std::size_t size = m.batch.size() - before;
  const ReadLimits limits;
  if (size > limits.maxRecordBytes) {
    // Takes back just this record: if the batch held 1000 bytes before, it holds 1000 again, and
    // those earlier records are still handed over.
    m.batch.resize(before);
    m.Cut(fmt::format("the recording was cut: a record of frame {} is larger than 4 MiB", FrameOf(record)));
    return;
  }
  ++m.batchRecords;
  if (const auto* f = std::get_if<FrameRecord>(&record)) m.batchFrame = f->frame;
  m.records.fetch_add(1, std::memory_order_relaxed);
  m.rawBytes.fetch_add(size, std::memory_order_relaxed);
}

// Add only gathers records, so nothing reaches the worker until this or Close is called.
void RecordingWriter::Flush() {
  if (impl_->closed) return;
  impl_->Hand(false);
}

bool RecordingWriter::Close(const std::string& reason, std::string* error) {
  Impl& m = *impl_;
  if (m.closed) {
    if (error) *error = m.closeError;
    return m.closeOk;
  }
  // Must come before the End record is built: this call settles `lastKeptFrame` and may itself
  // cut. If frames up to 120 were queued and the rest is dropped here, the End record says 120 and
  // gives the cut as its reason. Either way `batch` is left empty.
  m.Hand(false);
  const EndRecord end{m.lastKeptFrame, m.cutReason.empty() ? reason : m.cutReason};
  AppendRecord(m.batch, end);
  m.records.fetch_add(1, std::memory_order_relaxed);
  m.rawBytes.fetch_add(m.batch.size(), std::memory_order_relaxed);
  m.Hand(true);
  // The join waits for the whole queue to be written and makes `writeError` readable without the
  // lock.
  m.worker.join();
  m.closed = true;

  std::string problem = m.writeError;
  if (problem.empty() && ::fsync(m.fd) != 0) problem = fmt::format("cannot write {}: {}", m.path, ErrnoText(errno));
  // The descriptor is closed even after an earlier failure, but the first problem is the one
  // reported.
  if (::close(m.fd) != 0 && problem.empty()) problem = fmt::format("cannot write {}: {}", m.path, ErrnoText(errno));
  m.fd = -1;
  m.closeOk = problem.empty();
  m.closeError = std::move(problem);
  if (error) *error = m.closeError;
  return m.closeOk;
}

RecordingWriter::Stats RecordingWriter::stats() const {
  // Each counter is read on its own, so the values may be from slightly different moments while
  // the worker runs. `records` and `rawBytes` can also go down, when a batch is dropped.
  Stats s;
  s.records = impl_->records.load(std::memory_order_relaxed);
  s.rawBytes = impl_->rawBytes.load(std::memory_order_relaxed);
  s.compressedBytes = impl_->compressedBytes.load(std::memory_order_relaxed);
  s.batches = impl_->batches.load(std::memory_order_relaxed);
  s.cut = impl_->cut.load(std::memory_order_relaxed);
  return s;
}

const std::string& RecordingWriter::path() const { return impl_->path; }

}  // namespace frontend::replay

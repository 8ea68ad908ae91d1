// The state reply's writer and its cache of deflated feed segments.
#include "server/state_gzip.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/fs.h"
#include "server/deflate.h"
#include "server/reply.h"
#include "server/spill.h"

namespace tav::server {
namespace {

using dashboard::FeedStream;
using dashboard::StalePlan;

constexpr std::string_view TAIL = "]}";
// Compression threads the process lends to replies beyond their own.
constexpr std::size_t HELPERS = 4;

// The store's file: open for the life of every segment read from it, so
// one replaced by a compaction is still read by replies under way.
struct StoreFile {
  int fd = -1;
  explicit StoreFile(int f) : fd(f) {}
  ~StoreFile() {
    if (fd >= 0) ::close(fd);
  }
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;
};

// A deflated segment: its bytes in memory (a segment the store could not
// take, or no store), or where the store's file holds them, with their
// CRC-32 (checked on every read).
struct Segment {
  std::string deflated;
  std::uint64_t length = 0;  // of the plain bytes
  std::uint32_t crc = 0;     // of the plain bytes
  std::shared_ptr<const StoreFile> file;
  std::uint64_t offset = 0;  // of the deflated bytes in `file`
  std::uint32_t stored_size = 0, stored_crc = 0;
  // Its stored bytes read back right once in this process (a segment this
  // process wrote counts as read): only such a one is promised in a head.
  mutable std::atomic<bool> checked{false};
  std::uint64_t deflated_size() const { return file ? stored_size : deflated.size(); }
};

using Key = std::array<unsigned char, 32>;
struct KeyHash {
  std::size_t operator()(const Key& k) const {
    std::size_t h = 0;
    std::memcpy(&h, k.data(), sizeof h);
    return h;
  }
};

struct Entry {
  std::shared_ptr<const Segment> segment;
  std::int64_t p = 0;
  std::uint64_t used = 0;  // the latest plan that used it
};

std::mutex mu;
detail::StateGzipSizes sizes;
std::unordered_map<Key, Entry, KeyHash> cache;
std::uint64_t cache_bytes = 0;
std::uint64_t plans = 0;
std::uint64_t compressed = 0;
std::size_t helpers_busy = 0;
// The database the cached segments belong to: a feed of another epoch (the
// database replaced under a running server) empties the cache and the store.
std::string cache_epoch;

// What an entry costs beyond its compressed bytes.
constexpr std::uint64_t ENTRY_COST = 160;
std::uint64_t cost(const Segment& s) { return s.deflated_size() + ENTRY_COST; }

// ------------------------------------------------------------------ store --
//
// The segments kept on disk, so that they cost no memory and outlive the
// process: a head naming the database epoch the records are of (mark,
// epoch, CRC), then an append-only file of records, each a header (mark,
// key, project, plain length and CRC, deflated size and CRC, and the CRC of
// those) followed by the deflated bytes. Opened at start, its records give
// the cache again when its head names the epoch the start replaced (a later
// record of a key replaces an earlier one; a torn tail is cut off), and the
// head then names the new one. Appends and compactions take store_mu, never inside mu;
// a compaction copies the live records into a new file, renamed over the
// old one, once the file holds more than twice their bytes (and the
// slack). Lock order: store_mu, then mu.

constexpr std::uint32_t RECORD_MARK = 0x4753'4b5a;  // "ZKSG"
constexpr std::size_t RECORD_HEAD = 4 + 32 + 8 + 8 + 4 + 4 + 4 + 4;
constexpr std::uint32_t STORE_MARK = 0x4853'4b5a;  // "ZKSH"
constexpr std::size_t STORE_EPOCH = 64;            // the epoch's room, padded with zero bytes
constexpr std::size_t STORE_HEAD = 4 + STORE_EPOCH + 4;

std::mutex store_mu;
std::filesystem::path store_path;           // empty: no store
std::shared_ptr<const StoreFile> store;     // under store_mu
std::uint64_t store_end = 0;                // under store_mu
std::string store_epoch;                    // under store_mu: what the head names

std::string record_head(const Key& key, std::int64_t p, const Segment& s) {
  std::string h;
  h.reserve(RECORD_HEAD);
  auto put = [&](const auto& v) { h.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(RECORD_MARK);
  h.append(reinterpret_cast<const char*>(key.data()), key.size());
  put(p);
  put(s.length);
  put(s.crc);
  put(s.stored_size);
  put(s.stored_crc);
  put(crc32_of(h));
  return h;
}

void write_at(int fd, std::string_view data, std::uint64_t at) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fs::raise_errno("写入状态压缩缓存失败");
    data.remove_prefix(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
}

std::string store_head(const std::string& epoch) {
  std::string h(STORE_HEAD, '\0');
  std::memcpy(h.data(), &STORE_MARK, 4);
  std::memcpy(h.data() + 4, epoch.data(), std::min(epoch.size(), STORE_EPOCH));
  const std::uint32_t crc = crc32_of(std::string_view(h).substr(0, STORE_HEAD - 4));
  std::memcpy(h.data() + STORE_HEAD - 4, &crc, 4);
  return h;
}

// Names `epoch` in the head of the store's file `fd`. Not flushed: a head
// a crash loses names an older epoch, and the store is then emptied.
void write_store_head(int fd, const std::string& epoch) { write_at(fd, store_head(epoch), 0); }

bool read_at(int fd, char* out, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Whether `more` bytes still leave the data directory's floor free.
bool room_for(const std::filesystem::path& path, std::uint64_t more) {
  struct statvfs v{};
  if (::statvfs(path.parent_path().c_str(), &v) != 0) return false;
  return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize >= SPILL_FREE_FLOOR + more;
}

// `seg` as the store keeps it, or `seg` itself while there is no store, no
// room or the write fails (then it stays in memory). Under store_mu.
std::shared_ptr<const Segment> store_locked(const Key& key, std::int64_t p, std::shared_ptr<const Segment> seg) {
  if (!store || !room_for(store_path, seg->deflated.size() + RECORD_HEAD)) return seg;
  auto kept = std::make_shared<Segment>();
  kept->length = seg->length;
  kept->crc = seg->crc;
  kept->file = store;
  kept->stored_size = static_cast<std::uint32_t>(seg->deflated.size());
  kept->stored_crc = crc32_of(seg->deflated);
  kept->offset = store_end + RECORD_HEAD;
  kept->checked = true;
  try {
    std::string record = record_head(key, p, *kept);
    record += seg->deflated;
    write_at(store->fd, record, store_end);
  } catch (const std::exception&) {
    // The tail may hold part of the record: the next one overwrites it, a
    // start cuts it off.
    return seg;
  }
  store_end += RECORD_HEAD + kept->stored_size;
  return kept;
}

std::shared_ptr<const Segment> store_segment(const Key& key, std::int64_t p, std::shared_ptr<const Segment> seg) {
  std::lock_guard<std::mutex> lock(store_mu);
  return store_locked(key, p, std::move(seg));
}

// Hands `seg`'s deflated bytes to `fn`, read into `buffer` when they are on
// disk; false, with nothing handed on, when the file no longer gives them.
bool with_deflated(const Segment& seg, std::string& buffer, const std::function<void(std::string_view)>& fn) {
  if (!seg.file) {
    fn(seg.deflated);
    return true;
  }
  buffer.resize(seg.stored_size);
  if (!read_at(seg.file->fd, buffer.data(), buffer.size(), seg.offset) || crc32_of(buffer) != seg.stored_crc)
    return false;
  seg.checked = true;
  fn(buffer);
  return true;
}

// Whether `seg`'s bytes read back right (read once per process).
bool read_back(const Segment& seg, std::string& buffer) {
  return seg.checked || with_deflated(seg, buffer, [](std::string_view) {});
}

// Drops `key` (only while it is `seg`, when one is named).
void drop(const Key& key, const std::shared_ptr<const Segment>& seg = nullptr) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(key);
  if (it == cache.end() || (seg && it->second.segment != seg)) return;
  cache_bytes -= cost(*it->second.segment);
  cache.erase(it);
}

std::uint64_t mixed(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct Cut {
  std::size_t from = 0, to = 0;
  Key key{};
};

// The feed's segments, in order.
std::vector<Cut> cut(const FeedStream& feed, const detail::StateGzipSizes& s) {
  std::vector<Cut> out;
  std::string identity;
  std::uint64_t bytes = 0;
  std::size_t from = 0;
  auto open = [&] {
    identity.assign(1, from == 0 ? '[' : ',');
    bytes = from == 0 ? 0 : 1;
  };
  open();
  for (std::size_t i = 0; i < feed.count(); ++i) {
    feed.identify(i, identity);
    bytes += feed.length(i) + (i > from ? 1 : 0);
    const bool natural = mixed(static_cast<std::uint64_t>(feed.sample(i))) % s.modulus == 0;
    if (!natural && bytes < s.cap && i + 1 < feed.count()) continue;
    Cut c;
    c.from = from;
    c.to = i + 1;
    unsigned int n = 0;
    if (EVP_Digest(identity.data(), identity.size(), c.key.data(), &n, EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 failed");
    out.push_back(c);
    from = i + 1;
    open();
  }
  return out;
}

// Raw deflate of `text`: ended by a full flush, so that more can follow it
// inside one gzip member, or as the member's `last` piece.
std::string deflated(std::string_view text, bool last) {
  std::string out;
  Deflate z(Deflate::Form::Raw);
  auto append = [&](std::string_view piece) { out.append(piece); };
  z.feed(text, append);
  if (last)
    z.finish(append);
  else
    z.flush(append);
  return out;
}

std::shared_ptr<const Segment> deflate_segment(std::string_view bytes) {
  auto seg = std::make_shared<Segment>();
  seg->deflated = deflated(bytes, false);
  seg->deflated.shrink_to_fit();
  seg->length = bytes.size();
  seg->crc = crc32_of(bytes);
  return seg;
}

// Compresses segments handed over in order on up to HELPERS threads of the
// process (none free: on the caller's thread), at most two waiting a
// thread, so that reading the next one overlaps compressing the last.
class Compressors {
 public:
  using Make = std::function<std::shared_ptr<const Segment>(std::size_t index, std::string_view bytes)>;
  Compressors(std::vector<std::shared_ptr<const Segment>>& out, std::size_t want, Make make)
      : out_(out), make_(std::move(make)) {
    {
      std::lock_guard<std::mutex> lock(mu);
      const std::size_t n = std::min(want, HELPERS - helpers_busy);
      helpers_busy += n;
      reserved_ = n;
    }
    try {
      for (std::size_t i = 0; i < reserved_; ++i) threads_.emplace_back([this] { run(); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~Compressors() { stop(); }
  Compressors(const Compressors&) = delete;
  Compressors& operator=(const Compressors&) = delete;

  void submit(std::size_t index, std::string bytes) {
    if (threads_.empty()) {
      out_[index] = make_(index, bytes);
      return;
    }
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return queue_.size() < 2 * threads_.size() || error_; });
      if (error_) std::rethrow_exception(error_);
      queue_.push_back({index, std::move(bytes)});
    }
    cv_.notify_all();
  }

  // Waits for every segment handed over.
  void finish() {
    stop();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  struct Job {
    std::size_t index;
    std::string bytes;
  };

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty() || done_; });
        if (queue_.empty() || error_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      cv_.notify_all();
      try {
        out_[job.index] = make_(job.index, job.bytes);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mu_);
        error_ = std::current_exception();
        cv_.notify_all();
        return;
      }
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(mu);
    helpers_busy -= reserved_;
    reserved_ = 0;
  }

  std::vector<std::shared_ptr<const Segment>>& out_;
  Make make_;
  std::size_t reserved_ = 0;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  bool done_ = false;
  std::exception_ptr error_;
};

struct Planned {
  std::vector<Cut> cuts;
  std::vector<std::shared_ptr<const Segment>> segments;
  std::vector<bool> fresh;  // compressed from this transaction's bytes
};

// Keeps the segments compressed for a plan and, after a full feed, lets go
// of the project's segments it no longer uses; then the least recently
// used while the cache is over its memory.
void keep(const FeedStream& feed, const Planned& planned, std::uint64_t plan, std::size_t fresh_count) {
  std::lock_guard<std::mutex> lock(mu);
  compressed += fresh_count;
  for (std::size_t i = 0; i < planned.cuts.size(); ++i) {
    if (!planned.fresh[i] || !planned.segments[i]) continue;
    auto [it, added] = cache.try_emplace(planned.cuts[i].key, Entry{planned.segments[i], feed.project(), plan});
    if (added) cache_bytes += cost(*planned.segments[i]);
    it->second.used = std::max(it->second.used, plan);
  }
  auto erase = [&](auto it) {
    cache_bytes -= cost(*it->second.segment);
    return cache.erase(it);
  };
  if (feed.since() == 0)
    for (auto it = cache.begin(); it != cache.end();)
      it = it->second.p == feed.project() && it->second.used < plan ? erase(it) : std::next(it);
  if (cache_bytes <= sizes.memory) return;
  std::vector<std::pair<std::uint64_t, Key>> by_use;
  for (const auto& [key, entry] : cache) by_use.emplace_back(entry.used, key);
  std::sort(by_use.begin(), by_use.end());
  for (const auto& [used, key] : by_use) {
    if (cache_bytes <= sizes.memory) break;
    erase(cache.find(key));
  }
}

// A new empty file at `path` in place of the store's (replies under way
// keep reading the old one). Under store_mu.
void replace_store_locked(const std::filesystem::path& from) {
  const int fd = ::open(from.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fs::raise_errno("无法创建状态压缩缓存");
  auto file = std::make_shared<const StoreFile>(fd);
  write_store_head(fd, store_epoch);
  if (from != store_path && ::rename(from.c_str(), store_path.c_str()) != 0) fs::raise_errno("无法替换状态压缩缓存");
  store = std::move(file);
  store_end = STORE_HEAD;
}

// Empties the store (a feed of the database of `epoch`, another one). A
// store that cannot be made again is closed: segments then stay in memory.
void empty_store(const std::string& epoch) {
  std::lock_guard<std::mutex> lock(store_mu);
  store_epoch = epoch;
  if (!store) return;
  try {
    replace_store_locked(store_path.string() + ".new");
  } catch (const std::exception&) {
    store.reset();
  }
}

// Rewrites the store with its live records once it holds more than twice
// their bytes. Appends wait meanwhile; lookups and replies go on, the
// latter reading the old file.
void compact_store() {
  std::lock_guard<std::mutex> lock(store_mu);
  if (!store) return;
  struct Live {
    Key key;
    std::int64_t p;
    std::shared_ptr<const Segment> old, now;
  };
  std::vector<Live> live;
  std::uint64_t live_bytes = 0;
  {
    std::lock_guard<std::mutex> cache_lock(mu);
    for (const auto& [key, entry] : cache)
      if (entry.segment->file == store) {
        live.push_back({key, entry.p, entry.segment, nullptr});
        live_bytes += RECORD_HEAD + entry.segment->stored_size;
      }
  }
  std::uint64_t slack = 0;
  {
    std::lock_guard<std::mutex> cache_lock(mu);
    slack = sizes.compact_slack;
  }
  if (store_end <= STORE_HEAD + 2 * live_bytes + slack) return;
  const std::shared_ptr<const StoreFile> old = store;
  try {
    replace_store_locked(store_path.string() + ".new");
  } catch (const std::exception&) {
    return;
  }
  std::string buffer;
  for (Live& l : live) {
    auto copy = std::make_shared<Segment>();
    copy->length = l.old->length;
    copy->crc = l.old->crc;
    if (!with_deflated(*l.old, buffer, [&](std::string_view bytes) { copy->deflated.assign(bytes); })) continue;
    l.now = store_locked(l.key, l.p, std::move(copy));
  }
  std::lock_guard<std::mutex> cache_lock(mu);
  for (const Live& l : live) {
    auto it = cache.find(l.key);
    if (it == cache.end() || it->second.segment != l.old) continue;
    if (l.now) {
      cache_bytes += cost(*l.now) - cost(*l.old);
      it->second.segment = l.now;
    } else {
      cache_bytes -= cost(*l.old);
      cache.erase(it);
    }
  }
}

// The feed's segments, compressing those the cache lacks from this
// transaction's bytes; nullopt when they would not fit in the cache.
// StalePlan, once every missing segment has been read, when a payload was
// not what the plan took it for.
std::optional<Planned> plan_segments(const FeedStream& feed) {
  detail::StateGzipSizes s;
  {
    std::lock_guard<std::mutex> lock(mu);
    s = sizes;
  }
  Planned out;
  out.cuts = cut(feed, s);
  out.segments.resize(out.cuts.size());
  out.fresh.assign(out.cuts.size(), false);
  std::uint64_t plan = 0, held = 0;
  std::vector<std::size_t> missing;
  bool replaced = false;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (cache_epoch != feed.epoch()) {
      replaced = !cache_epoch.empty();
      if (replaced) {
        cache.clear();
        cache_bytes = 0;
      }
      cache_epoch = feed.epoch();
    }
  }
  if (replaced) empty_store(feed.epoch());
  {
    std::lock_guard<std::mutex> lock(mu);
    plan = ++plans;
    for (std::size_t i = 0; i < out.cuts.size(); ++i) {
      auto it = cache.find(out.cuts[i].key);
      if (it == cache.end()) {
        missing.push_back(i);
        continue;
      }
      it->second.used = plan;
      out.segments[i] = it->second.segment;
      held += it->second.segment->deflated_size();
    }
  }
  bool stale = false;
  if (!missing.empty()) {
    // Each goes to the store as soon as it is made, so a feed compressed
    // whole holds no more than a few segments in memory.
    Compressors workers(out.segments, missing.size() - 1, [&](std::size_t i, std::string_view bytes) {
      return store_segment(out.cuts[i].key, feed.project(), deflate_segment(bytes));
    });
    std::string bytes;
    for (std::size_t i : missing) {
      bytes.clear();
      try {
        feed.write(out.cuts[i].from, out.cuts[i].to, [&](std::string_view piece) { bytes.append(piece); });
      } catch (const StalePlan&) {
        stale = true;
        continue;
      }
      out.fresh[i] = true;
      workers.submit(i, std::move(bytes));
      bytes = std::string();
    }
    workers.finish();
  }
  for (std::size_t i : missing)
    if (out.segments[i]) held += out.segments[i]->deflated_size();
  if (held > s.memory) return std::nullopt;
  keep(feed, out, plan, missing.size());
  compact_store();
  if (stale) throw StalePlan("a stored payload is not what the feed's plan took it for");
  return out;
}

// Whether a cached segment's payloads, read now, are what it holds. Its
// CRC was taken from payloads whose shapes were checked, so the bytes that
// give it again need no second look at their shapes (at a year, half of a
// reply's time).
bool still_right(const FeedStream& feed, const Cut& c, const Segment& seg) {
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
  try {
    feed.write(
        c.from, c.to,
        [&](std::string_view piece) {
          crc = crc32_of(piece, crc);
          length += piece.size();
        },
        false);
  } catch (const StalePlan&) {
    return false;
  }
  return crc == seg.crc && length == seg.length;
}

void send_segmented(Exchange& ex, const std::string& head, const FeedStream& feed, const Planned& planned) {
  const std::string head_z = deflated(head, false), tail_z = deflated(TAIL, true);
  std::uint32_t crc = crc32_of(head);
  std::uint64_t plain = head.size();
  std::uint64_t length = gzip_member_head().size() + head_z.size() + tail_z.size() + 8;
  for (const auto& seg : planned.segments) {
    crc = crc32_joined(crc, seg->crc, seg->length);
    plain += seg->length;
    length += seg->deflated_size();
  }
  crc = crc32_of(TAIL, crc);
  plain += TAIL.size();
  const std::string trailer = gzip_member_tail(crc, plain);
  send_gzipped_stream(ex, length, [&](const BodySink& sink) {
    sink(gzip_member_head());
    sink(head_z);
    // Past a segment that is not right nothing more goes out; the rest are
    // still read, so that one new plan drops every such segment. One whose
    // stored bytes no longer read back right is dropped the same way.
    bool stale = false;
    std::string buffer;
    for (std::size_t i = 0; i < planned.cuts.size(); ++i) {
      if (!planned.fresh[i] && !still_right(feed, planned.cuts[i], *planned.segments[i])) {
        drop(planned.cuts[i].key);
        stale = true;
      }
      if (!stale && !with_deflated(*planned.segments[i], buffer, sink)) {
        drop(planned.cuts[i].key);
        stale = true;
      }
    }
    if (stale) throw StalePlan("a stored payload is not what its compressed segment holds");
    sink(tail_z);
    sink(trailer);
  });
}

// Whether every stored segment of `planned` reads back right; those that
// do not are dropped.
bool read_back_all(const Planned& planned) {
  bool all = true;
  std::string buffer;
  for (std::size_t i = 0; i < planned.cuts.size(); ++i)
    if (!read_back(*planned.segments[i], buffer)) {
      drop(planned.cuts[i].key, planned.segments[i]);
      all = false;
    }
  return all;
}

bool segmented(const FeedStream& feed) {
  std::lock_guard<std::mutex> lock(mu);
  return feed.size() >= sizes.threshold;
}

}  // namespace

void send_state_reply(Exchange& ex, const std::string& head, const FeedStream& feed) {
  const std::uint64_t length = head.size() + feed.size() + TAIL.size();
  // A stored segment that does not read back right is dropped before the
  // head promises it, and the plan made again compresses it afresh.
  if (compressed_reply(ex, length) && segmented(feed))
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::optional<Planned> planned = plan_segments(feed);
      if (!planned) break;
      if (!read_back_all(*planned)) continue;
      send_segmented(ex, head, feed, *planned);
      return;
    }
  send_stream(ex, length, [&](const BodySink& sink) {
    sink(head);
    feed.write(sink);
    sink(TAIL);
  });
}

void prepare_state_gzip(const FeedStream& feed) {
  if (segmented(feed)) plan_segments(feed);
}

std::size_t open_state_gzip_store(const std::filesystem::path& path, const std::string& written_under,
                                  const std::string& epoch, bool keep) {
  std::lock_guard<std::mutex> lock(store_mu);
  store.reset();
  store_path = path;
  store_epoch = epoch;
  if (std::filesystem::create_directories(path.parent_path()))
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all);
  // What a compaction killed under way kept.
  std::error_code gone;
  std::filesystem::remove(path.string() + ".new", gone);
  if (keep) {
    // Kept only when its head names the epoch this start replaced: the
    // store of another copy of the database, or of an earlier one, goes.
    std::optional<std::string> head;
    {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        std::string h(STORE_HEAD, '\0');
        if (read_at(fd, h.data(), h.size(), 0)) head = std::move(h);
        ::close(fd);
      }
    }
    keep = head && !written_under.empty() && *head == store_head(written_under) &&
           written_under.size() <= STORE_EPOCH;
  }
  if (!keep) {
    replace_store_locked(path);
    std::lock_guard<std::mutex> cache_lock(mu);
    cache_epoch = epoch;
    return 0;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fs::raise_errno("无法打开状态压缩缓存");
  store = std::make_shared<const StoreFile>(fd);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) fs::raise_errno("无法读取状态压缩缓存");
  struct Found {
    std::int64_t p;
    std::shared_ptr<const Segment> segment;
  };
  std::unordered_map<Key, Found, KeyHash> found;
  std::uint64_t at = STORE_HEAD;
  std::string head(RECORD_HEAD, '\0');
  while (at + RECORD_HEAD <= static_cast<std::uint64_t>(size) && read_at(fd, head.data(), head.size(), at)) {
    std::uint32_t mark = 0, head_crc = 0;
    std::memcpy(&mark, head.data(), 4);
    std::memcpy(&head_crc, head.data() + RECORD_HEAD - 4, 4);
    if (mark != RECORD_MARK || head_crc != crc32_of(std::string_view(head).substr(0, RECORD_HEAD - 4))) break;
    Key key;
    std::memcpy(key.data(), head.data() + 4, key.size());
    auto seg = std::make_shared<Segment>();
    std::int64_t p = 0;
    const char* v = head.data() + 36;
    std::memcpy(&p, v, 8);
    std::memcpy(&seg->length, v + 8, 8);
    std::memcpy(&seg->crc, v + 16, 4);
    std::memcpy(&seg->stored_size, v + 20, 4);
    std::memcpy(&seg->stored_crc, v + 24, 4);
    seg->file = store;
    seg->offset = at + RECORD_HEAD;
    if (seg->offset + seg->stored_size > static_cast<std::uint64_t>(size)) break;
    found[key] = {p, std::move(seg)};
    at += RECORD_HEAD + found[key].segment->stored_size;
  }
  // A torn or foreign tail goes; the next append starts there.
  if (at < static_cast<std::uint64_t>(size) && ::ftruncate(fd, static_cast<off_t>(at)) != 0)
    fs::raise_errno("无法截断状态压缩缓存");
  store_end = at;
  write_store_head(fd, epoch);
  std::lock_guard<std::mutex> cache_lock(mu);
  cache_epoch = epoch;
  for (auto& [key, f] : found) {
    auto [it, added] = cache.try_emplace(key, Entry{f.segment, f.p, 0});
    if (!added) {
      cache_bytes -= cost(*it->second.segment);
      it->second = Entry{f.segment, f.p, 0};
    }
    cache_bytes += cost(*f.segment);
  }
  return found.size();
}

std::size_t check_state_gzip_store() {
  std::vector<std::pair<Key, std::shared_ptr<const Segment>>> unchecked;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& [key, entry] : cache)
      if (entry.segment->file && !entry.segment->checked) unchecked.emplace_back(key, entry.segment);
  }
  std::size_t dropped = 0;
  std::string buffer;
  for (const auto& [key, seg] : unchecked)
    if (!read_back(*seg, buffer)) {
      drop(key, seg);
      ++dropped;
    }
  return dropped;
}

namespace detail {

void set_state_gzip_sizes(const StateGzipSizes& s) {
  std::lock_guard<std::mutex> lock(mu);
  sizes = s;
}

StateGzipFigures state_gzip_figures() {
  std::uint64_t stored = 0;
  {
    std::lock_guard<std::mutex> lock(store_mu);
    stored = store_end;
  }
  std::lock_guard<std::mutex> lock(mu);
  return {cache.size(), cache_bytes, compressed, stored};
}

void reset_state_gzip() {
  {
    std::lock_guard<std::mutex> lock(store_mu);
    store.reset();
    store_path.clear();
    store_end = 0;
  }
  std::lock_guard<std::mutex> lock(mu);
  cache.clear();
  cache_bytes = 0;
  compressed = 0;
  cache_epoch.clear();
}

}  // namespace detail
}  // namespace tav::server

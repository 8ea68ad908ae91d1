// The state reply's writer and its cache of deflated feed segments.
#include "server/state_gzip.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/deflate.h"
#include "server/reply.h"

namespace tav::server {
namespace {

using dashboard::FeedStream;
using dashboard::StalePlan;

constexpr std::string_view TAIL = "]}";
// Compression threads the process lends to replies beyond their own.
constexpr std::size_t HELPERS = 4;

struct Segment {
  std::string deflated;
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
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

// What an entry costs beyond its compressed bytes.
constexpr std::uint64_t ENTRY_COST = 160;
std::uint64_t cost(const Segment& s) { return s.deflated.size() + ENTRY_COST; }

void drop(const Key& key) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(key);
  if (it == cache.end()) return;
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
    identity.assign(feed.epoch());
    identity += from == 0 ? '[' : ',';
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
  Compressors(std::vector<std::shared_ptr<const Segment>>& out, std::size_t want) : out_(out) {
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
      out_[index] = deflate_segment(bytes);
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
        out_[job.index] = deflate_segment(job.bytes);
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
      held += it->second.segment->deflated.size();
    }
  }
  bool stale = false;
  if (!missing.empty()) {
    Compressors workers(out.segments, missing.size() - 1);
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
    if (out.segments[i]) held += out.segments[i]->deflated.size();
  if (held > s.memory) return std::nullopt;
  keep(feed, out, plan, missing.size());
  if (stale) throw StalePlan("a stored payload is not what the feed's plan took it for");
  return out;
}

// Whether a cached segment's payloads, read now, are what it holds.
bool still_right(const FeedStream& feed, const Cut& c, const Segment& seg) {
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
  try {
    feed.write(c.from, c.to, [&](std::string_view piece) {
      crc = crc32_of(piece, crc);
      length += piece.size();
    });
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
    length += seg->deflated.size();
  }
  crc = crc32_of(TAIL, crc);
  plain += TAIL.size();
  const std::string trailer = gzip_member_tail(crc, plain);
  send_gzipped_stream(ex, length, [&](const BodySink& sink) {
    sink(gzip_member_head());
    sink(head_z);
    // Past a segment that is not right nothing more goes out; the rest are
    // still read, so that one new plan drops every such segment.
    bool stale = false;
    for (std::size_t i = 0; i < planned.cuts.size(); ++i) {
      if (!planned.fresh[i] && !still_right(feed, planned.cuts[i], *planned.segments[i])) {
        drop(planned.cuts[i].key);
        stale = true;
      }
      if (!stale) sink(planned.segments[i]->deflated);
    }
    if (stale) throw StalePlan("a stored payload is not what its compressed segment holds");
    sink(tail_z);
    sink(trailer);
  });
}

bool segmented(const FeedStream& feed) {
  std::lock_guard<std::mutex> lock(mu);
  return feed.size() >= sizes.threshold;
}

}  // namespace

void send_state_reply(Exchange& ex, const std::string& head, const FeedStream& feed) {
  const std::uint64_t length = head.size() + feed.size() + TAIL.size();
  if (compressed_reply(ex, length) && segmented(feed))
    if (std::optional<Planned> planned = plan_segments(feed)) {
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

namespace detail {

void set_state_gzip_sizes(const StateGzipSizes& s) {
  std::lock_guard<std::mutex> lock(mu);
  sizes = s;
}

StateGzipFigures state_gzip_figures() {
  std::lock_guard<std::mutex> lock(mu);
  return {cache.size(), cache_bytes, compressed};
}

void reset_state_gzip() {
  std::lock_guard<std::mutex> lock(mu);
  cache.clear();
  cache_bytes = 0;
  compressed = 0;
}

}  // namespace detail
}  // namespace tav::server

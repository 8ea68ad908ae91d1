// The workspace state reply written from its planned feed. Plain, and
// compressed while the feed is small, it is one stream (send_stream). A
// large compressed one is put together from a per-process cache of
// deflated feed segments, so that its length is known, and its head sent,
// before any payload is compressed again:
// - the sorted payloads are cut after each one whose mixed sample id falls
//   on a multiple of the modulus, and where a segment reaches its size cap,
//   so a new, changed or removed sample changes only the segment it is in;
// - each segment is raw deflate of its bytes (with the "," before it unless
//   it is the first) ended by a full flush, so it refers to nothing outside
//   itself and ends on a byte boundary, kept with its length and CRC-32
//   under a SHA-256 of the epoch and its payloads' identities;
// - the reply is the gzip member head, the document's head deflated afresh,
//   the segments, "]}" ending the stream, and the trailer from the joined
//   CRCs: the same body once decompressed.
// The segments are kept on disk (open_state_gzip_store), so they cost no
// memory and a new process finds those of its predecessor; memory holds
// only where each one is. Where there is no store, or it cannot take one,
// a segment stays in memory.
// A segment not cached is compressed from this transaction's bytes before
// the head goes out, on helper threads when there are several. A stored
// one whose bytes do not read back right (read once in the process, before
// any head promises it) is compressed again. A cached one is sent only after
// its payloads, read in the reply's transaction, give its CRC and length; one that does not is dropped and the reply ends there
// (dashboard::StalePlan: taken back and planned again while nothing went
// out, else cut short, the next one right).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "server/http.h"
#include "views/dashboard.h"

namespace tav::server {

// Writes the state reply: `head` (the document up to and including
// `"samples":[`), the feed's payloads and "]}". Runs on the feed's
// connection inside its transaction. dashboard::StalePlan as above; the
// rest as send_stream.
void send_state_reply(Exchange& ex, const std::string& head, const dashboard::FeedStream& feed);

// Compresses and keeps every segment of `feed` that the cache lacks, so
// that the first compressed reply of the feed's project sends its head at
// once: for a start-up thread, with the project's full feed (since 0),
// planned on a read connection and called inside that transaction. Nothing
// for a feed below the segmented size, or one whose segments would not fit
// in the cache. dashboard::StalePlan when a stored payload is not what the
// plan took it for (the segments read otherwise are kept); database errors
// pass through.
void prepare_state_gzip(const dashboard::FeedStream& feed);

// Opens the store of deflated segments at `path` (created, with its
// folder, when missing) for the database of `epoch`: with `keep`, and when
// its head names `written_under` (the epoch this start replaced), its
// records are the cache (a torn tail is cut off) and its head then names
// `epoch`; else it is emptied first. Returns the segments found. Called at
// start, before any reply; std::system_error when the file cannot be
// opened (segments then stay in memory).
std::size_t open_state_gzip_store(const std::filesystem::path& path, const std::string& written_under,
                                  const std::string& epoch, bool keep);

// Reads back every stored segment the cache found at start and not yet
// read, dropping those whose bytes are not what their record says (a
// reply would read them before its head). Returns how many it dropped.
std::size_t check_state_gzip_store();

namespace detail {
// Sizes of the segmented form: the payload bytes from which a compressed
// reply is segmented, the modulus of the cut, a segment's size cap and the
// cache's bytes (on disk, or in memory without a store), and how far the
// store's dead records may pass its live ones before it is compacted.
struct StateGzipSizes {
  std::uint64_t threshold = 4u << 20;
  std::uint32_t modulus = 256;
  std::uint64_t cap = 4u << 20;
  std::uint64_t memory = 192u << 20;
  std::uint64_t compact_slack = 16u << 20;  // dead bytes a store may hold beyond its live ones
};
void set_state_gzip_sizes(const StateGzipSizes& sizes);
struct StateGzipFigures {
  std::size_t segments = 0;     // in the cache
  std::uint64_t bytes = 0;      // the cache's memory
  std::uint64_t compressed = 0; // segments compressed since the last reset
  std::uint64_t stored = 0;     // the store's file, live and dead records
};
StateGzipFigures state_gzip_figures();
// Empties the cache, zeroes the count and closes the store (a process
// that ends, as far as the cache can tell).
void reset_state_gzip();
}  // namespace detail

}  // namespace tav::server

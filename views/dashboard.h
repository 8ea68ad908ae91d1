// tav::dashboard — the ready-made dashboard payload of each sample. Writers
// that change a sample call save() inside their own transaction, after their
// last change to it, so the stored payload never lags the row it describes.
//
// Until the payload builder exists, save() stores nothing: the dashboard's
// triggers already mark every changed row dirty, and the summary thread will
// refill those rows once it is built.
#pragma once
#include <cstdint>
#include <vector>

#include "store/db.h"

namespace tav::dashboard {

// Rebuilds and stores the payloads of the samples in `ids` on `c`, inside the
// caller's transaction. Any thread holding its own connection may call it.
void save(db::Conn& c, const std::vector<std::int64_t>& ids);

}  // namespace tav::dashboard

// The stored-sample context (see queue.h, get_context): the one gate
// through which judging, the judge action and the claim review reach a
// finished sample with the catalogue snapshot its claims refer to.
#include "base/request.h"
#include "sampling/queue/queue.h"

namespace tav::queue {

Json get_context(db::Conn& c, const Json& d) {
  db::writable(c, request::checked_id(json::need(d, "p")));
  return db::one(c,
                 "SELECT s.*, coalesce(f.profile,j.snapshot) AS snapshot,j.p FROM sample s JOIN job j ON j.id=s.job "
                 "LEFT JOIN sample_profile f ON f.sample=s.id WHERE s.id=? AND j.p=? AND s.state='done'",
                 {request::checked_id(json::need(d, "sample")), d["p"]});
}

}  // namespace tav::queue

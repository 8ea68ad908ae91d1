/*
 * Builds a database with one project and as many answered samples as a test asks for. The built
 * program runs first, because the inserts need the tables it leaves behind. The project, job,
 * samples and judge tasks then go in as one transaction, and the dashboard payloads follow in
 * batches by sample id.
 */
#include "server/testing/judged_workspace.h"

#include <stdexcept>

#include "release/restore.h"
#include "release/testing/programs.h"
#include "store/db.h"

namespace tav::testing {

namespace {
// Payloads are written this many samples to a transaction: one
// transaction of a year's would grow the log by gigabytes.
constexpr std::int64_t PAYLOAD_BATCH = 10000;
}  // namespace

// HOME is the parent of `data`, so `data` needs a parent folder the program may use.
std::map<std::string, std::optional<std::string>> data_env(const std::filesystem::path& data) {
  return {{"ZELKOR_DATA", data.string()}, {"HOME", data.parent_path().string()}};
}

void judged_project(const std::filesystem::path& data, std::int64_t samples, const std::string& task_state,
                    const std::string& job_config) {
  auto made = release::testkit::run("brannex", {std::string(brannex::INITIALIZE_WORD)}, data_env(data));
  if (made.status != 0) throw std::runtime_error("the start-up mode failed: " + made.err);
  db::Conn c(data / "monitor.sqlite3");
  c.executescript("BEGIN");
  c.executescript(R"(
INSERT INTO account(id,name,kind,base,models,limits,prices) VALUES
 (1001,'判定','compatible','https://judge.example/v1','["m"]','{}','{}'),
 (1002,'另一判定','compatible','https://other.example/v1','["n"]','{}','{}');
INSERT INTO project(id,name,brand,judge,judge_model,created) VALUES(1001,'一年','自有品牌',1001,'m',0);
INSERT INTO entity(id,p,kind,side,name) VALUES(1001,1001,'brand','own','自有品牌');
INSERT INTO question(id,p,body,norm,lines,targets,tag) VALUES(1001,1001,'问题','问题','[]','[]','');)");
  c.execute("INSERT INTO job(id,p,name,token,created,config,snapshot) VALUES(1001,1001,'全年','year',0,?,'{}')",
            {job_config});
  // The recursive query yields its first row before it tests the limit, so even a count of 0 makes
  // one sample.
  c.execute(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<?)"
      " INSERT INTO sample(job,q,account,platform,model,round,due,state,config,at,answer)"
      " SELECT 1001,1001,1001,'compatible','m',i,0,'done','{}',i,'回答' FROM k",
      {samples});
  c.execute("INSERT INTO judge_task(sample,state) SELECT id,? FROM sample WHERE job=1001", {task_state});
  c.executescript("COMMIT");
  const auto range = db::one(c, "SELECT min(id) AS lo,max(id) AS hi FROM sample WHERE job=1001");
  // Walks the real id range, both ends included: ids 1 to 25,000 take three updates, from 1,
  // 10,001 and 20,001. The dashboard rows must exist by now, as an update adds none. 2,000 random
  // bytes in hex make 4,000 characters.
  for (std::int64_t lo = range["lo"].get<std::int64_t>(); lo <= range["hi"].get<std::int64_t>(); lo += PAYLOAD_BATCH)
    c.execute(
        "UPDATE dashboard_sample SET payload='{\"answer\":\"'||hex(randomblob(2000))||'\"}' "
        "WHERE p=1001 AND sample>=? AND sample<?",
        {lo, lo + PAYLOAD_BATCH});
  c.close();
}

}  // namespace tav::testing

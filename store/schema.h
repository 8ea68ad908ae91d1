// The schema texts of the table-owning modules, in the order start-up runs
// them after the base schema (tav::db::SCHEMA). The start-up texts are kept
// together here so that the script order lives in one place; each module
// keeps its own namespace and owns its text. Read only by tav::db::initialize.
//
// Every text is a series of repeatable statements (CREATE ... IF NOT EXISTS,
// INSERT OR IGNORE), each ending in ";" and a line break, and holds no
// transaction statement.
#pragma once
#include <string>
#include <vector>

namespace tav::signals {
// alert_rule, alert_state, event_sample, alert_topic_state, article_hint.
extern const std::string SCHEMA;
}
namespace tav::reanalysis {
// sample_profile, analysis_history and its index.
extern const std::string SCHEMA;
}
namespace tav::meter {
// attempt_receipt, job_pause_reason, job_limit, request_cost (with the
// indexes cost_queue, cost_job, cost_sample, cost_by_time), request_profile,
// breaker_reset, and job_spend: each job's spending total, kept by three
// triggers on request_cost in the transaction that changes a ticket.
extern const std::string SCHEMA;
// The SQL aggregate of what the tickets of one group of request_cost rows
// add to their job's spending (the version-10 migration fills job_spend
// with it).
extern const std::string SPEND_SUM;
}
namespace tav::editions {
// company_name, company_project, entity_profile, catalog_history, edition,
// schedule, site_match_scope, site_entity, event_fact, probe_result.
extern const std::string SCHEMA;
}
namespace tav::observation {
// question_meta, question_family.
extern const std::string SCHEMA;
}
namespace tav::positions {
// position_review and its trigger that marks the sample's dashboard row.
extern const std::string SCHEMA;
}
namespace tav::diagnostics {
// content_change, source_review and four indexes (two on core tables).
extern const std::string SCHEMA;
}
namespace tav::portfolio {
// org_unit, unit_brand, unit_line, brand_line, model_brand, model_line,
// portfolio_seed.
extern const std::string SCHEMA;
}
namespace tav::dashboard {
// dashboard_sample, dashboard_job, dashboard_context (its one row) and the
// generated triggers that keep their revisions current. Must follow every
// text whose tables the triggers watch.
extern const std::string SCHEMA;
// Rows for every existing sample and job, for databases older than the
// cache (run by the version-2 migration after SCHEMA).
extern const std::string BACKFILL;
// The triggers as earlier builds made them, which SCHEMA replaces at
// start: a backup made by such a build holds them and is still this
// program's own.
extern const std::string FORMER_TRIGGERS;
// The names of the triggers FORMER_TRIGGERS makes, which SCHEMA drops and
// makes anew.
extern const std::vector<std::string> REPLACED_TRIGGERS;
}
namespace tav::followup {
// followup_plan, followup_active, followup_check and the trigger that renews
// a plan's dashboard job row on update.
extern const std::string SCHEMA;
}

// The pieces that the first-choice scan (positions_choice.cpp) and the
// reading of the name a cue points at (positions_pointing.cpp) share. Used
// by those two files only.
#pragma once
#include <optional>
#include <vector>

#include "analysis/positions.h"
#include "analysis/positions_internal.h"

namespace tav::positions::detail {

// Stripped from both ends of a subject lead and of a scope context.
inline constexpr U32 LEAD = U" \t\uff0c,:\uff1a-*";

// A first choice named away from the text after its cue: the item, row or
// labelled line that the cue labels, or the first name under a heading that
// is the cue.
struct Away {
  U32 name;     // a piece of `where`
  U32 where;    // the text that shows it: the evidence
  U32 context;  // the text before the name that may name a scenario
  std::optional<Resolution> resolution = {};  // of `name`, when the catalogue was asked
};

// The names of a table row that a cue in one of its cells may label: the
// two cells whose names the catalogue knows best (a model, an entity, a
// brand; the first kept name that is no rank number otherwise), best first.
// The cue stands in at most one of them, so the other is its subject.
struct RowNames {
  struct Named {
    std::size_t from = 0, to = 0;  // the cell's place in the line
    Away away;
  };
  std::vector<Named> best;  // at most two

  RowNames(U32 line, const Catalog& cat);
  // The subject of a cue at `cue_at` in the line (npos: no cue in the row).
  std::optional<Away> subject(std::size_t cue_at) const;
};

// The name after a cue; with `cat`, an article that the catalogue writes as
// the opening word of a name stays with it ("The Ordinary").
U32 after_cue(U32 segment, const Catalog* cat);
bool resolved_entity(const Resolution& r);
bool resolves(const Resolution& r);
// Whether the catalogue knows `name`; its resolution is kept in `r`.
bool resolves(const Catalog& cat, U32 name, std::optional<Resolution>& r);
bool all_digits(U32 s);
bool table_row(U32 line);
U32 after_colon(U32 label);
std::optional<Away> item_subject(U32 line, const Catalog& cat);
std::optional<Away> under_heading(const std::vector<Line>& lines, std::size_t i, const Catalog& cat);
std::optional<Away> labelled_before(U32 left, U32 sentence, const Catalog& cat);
U32 catalogued_start(U32 name, const Catalog& cat, const std::optional<Resolution>& known, Resolution& found);
std::optional<Away> sentence_subject(U32 sentence, const Catalog& cat);
U32 marked_name(U32 label);
U32 as_read(U32 name, const Catalog& cat, std::optional<Resolution>& known);
std::size_t spaced_dash(U32 s);
U32 name_after(U32 after, const Catalog& cat);
std::pair<std::size_t, U32> last_word(U32 s);
bool ascii_word(U32 w, std::string_view lower);
bool counted_before(U32 after, U32 name);
std::optional<Hit> copula(U32 left, const Catalog& cat);
U32 without_modal(U32 label);
U32 after_qualifier(U32 label);
U32 subject_colon(U32 label, const Catalog& cat);

}  // namespace tav::positions::detail

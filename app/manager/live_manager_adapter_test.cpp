/*
 * Checks the Manager's lists, counts and labels in two ways: small hand-made notes against
 * written-out results, and the key-by-key search against a full listing of the same inputs. The
 * Fixture supplies ten notes with metadata, statuses and file names, and its memos() gives the
 * full listing that typed searches are compared with. Larger generated data then drives the same
 * comparison through thousands of notes, with lists prepared ahead and moved, and with address
 * checks that memos share their texts. The remaining tests cover how note records are reused
 * between listings, the byte pre-check of a search, the counts, and the reminder labels under a
 * fixed clock and zone.
 */
#include "app/manager/live_manager_adapter.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string_view>

#include "core/support/errors.h"
#include "testing/core/manager_reference_store.h"
#include "testing/core/scoped_zone.h"

namespace corvadel::manager {
namespace {

using memo::MemoStatus;
using Section = ManagerSection;
using Scope = ManagerSearchScope;

// Times are in microseconds, so this is one second.
constexpr std::int64_t kSecond = 1'000'000;
std::int64_t at(const char* iso) { return parseIso8601(iso, "bad test time"); }

// Builds one paragraph block per line, with ids "b0", "b1" and so on. The save time is the same
// for every note, so two notes made here with the same id can differ in version only by title or
// revision; a test that changes the text must also pass a new revision.
LocalNote note(const std::string& id, const std::string& title, const std::vector<std::string>& lines,
               std::int64_t revision = 1) {
  std::vector<NoteBlock> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<NoteRun> runs;
    // An empty line still becomes a block, only without a run, so it keeps its place among the
    // lines.
    if (!lines[i].empty()) runs.emplace_back(lines[i]);
    blocks.emplace_back("b" + std::to_string(i), NoteBlockKind::paragraph, std::move(runs));
  }
  return LocalNote(id, title, NoteDocument(std::move(blocks)), revision, at("2025-03-01T10:00:00Z"));
}

// The defaults give a butter, unpinned note without board, tags or reminder, so a fixture entry
// names only what its test needs.
LocalNoteMetadata active(std::optional<std::string> board = std::nullopt, std::vector<std::string> tags = {},
                         std::optional<std::int64_t> reminder = std::nullopt, std::string color = "butter",
                         bool pinned = false) {
  return LocalNoteMetadata(std::move(color), LocalNoteStatus::active, std::nullopt, pinned, reminder,
                           std::move(board), std::move(tags));
}

// Ten notes in the store's order, covering boards, tags, files, every place and every sync status.
struct Fixture {
  // Expected id lists follow this order, and some tests reach notes by index (1 is "groceries", 5
  // is "loose"), so inserting or moving a note changes their results. The title of "untitled" is
  // two spaces: stored as it is, but not counted as a title.
  std::vector<ManagerNote> notes = {
      note("plan", "Quarterly plan", {"Budget review", "next steps"}),
      note("groceries", "Groceries", {"milk", "eggs"}),
      note("untitled", "  ", {"perfume ideas"}),
      note("reading", "Reading list", {"Dune"}),
      note("receipt", "Old receipt", {"work lunch"}),
      note("loose", "Loose note", {"nothing special"}),
      note("workshop", "Workshop notes", {"slides"}),
      note("photos", "Photo dump", {"vacation"}),
      note("travel", "Travel", {"tickets"}),
      note("shelf", "Shelf", {"archived things"}),
  };
  // The values overlap on purpose. "work" is a tag of an active and of a trashed note, and also
  // part of a board, a title and a file name, so a search shows which of them it reads. "untitled"
  // and "workshop" have equal reminder times, which exposes the tie order. The two non-ASCII tags
  // of "photos" exist for the tag order in the counts test.
  MetadataMap metadata = {
      {"plan", active("Work Items", {"planning"}, std::nullopt, "sky", true)},
      {"groceries", active(std::nullopt, {"home", "work"}, at("2025-03-12T09:05:00Z"), "peach")},
      {"untitled", active("alpha", {}, at("2025-03-11T08:00:00Z"), "sage")},
      {"reading", LocalNoteMetadata("lilac", LocalNoteStatus::archived, at("2025-02-01T00:00:00Z"), false,
                                    std::nullopt, "Beta", {"books", "worms"})},
      {"receipt", LocalNoteMetadata("cloud", LocalNoteStatus::trash, at("2025-03-01T10:00:00Z"), false,
                                    std::nullopt, "Work Items", {"work"})},
      // "loose" has no metadata.
      {"workshop", active(std::nullopt, {}, at("2025-03-11T08:00:00Z"))},
      {"photos", active("alpha", {"\U0001F600", "\uFF5Ev"})},
      {"travel", active("Beta", {"trips"})},
      {"shelf", LocalNoteMetadata("butter", LocalNoteStatus::archived, at("2025-02-02T00:00:00Z"))},
  };
  // The notes left out, such as "travel" and "loose", exercise the case without an entry, which
  // must come out as savedOnDevice.
  SyncStatusMap statuses = {
      {"plan", NoteSyncStatus::synced},
      {"groceries", NoteSyncStatus::waitingToSync},
      {"untitled", NoteSyncStatus::needsAttention},
      {"reading", NoteSyncStatus::savedOnDevice},
  };
  // "receipt" is in Trash and has three files, so any listing or count that forgets to leave Trash
  // out is off by a visible amount.
  AttachmentNameMap files = {
      {"plan", {"budget.xlsx", "Plan.PDF"}},
      {"reading", {"cover.png"}},
      {"receipt", {"receipt.jpg", "a.txt", "b.txt"}},
      {"workshop", {"Agenda.docx"}},
      {"photos", {"IMG_0001.JPG", "work-badge.png", "notes.txt"}},
  };

  // Lists from scratch with no state kept between calls, which makes it the yardstick for
  // ManagerMemoSearch. No clock is set, so reminder labels follow the system clock; a test that
  // checks label text must pass its own clock.
  std::vector<ManagerMemo> memos(const std::string& search, Section section, Scope scope = Scope::all,
                                 std::optional<std::string> board = std::nullopt,
                                 std::optional<std::string> tag = std::nullopt) const {
    ManagerMemosOptions o;
    o.attachmentNames = &files;
    o.scope = scope;
    o.board = std::move(board);
    o.tag = std::move(tag);
    return managerMemosFor(metadata, notes, search, section, statuses, o);
  }
};

// Keeps the order of the memos, so comparing ids checks the display order as well as the
// membership.
std::vector<std::string> idsOf(const std::vector<ManagerMemo>& memos) {
  std::vector<std::string> ids;
  for (const auto& m : memos) ids.push_back(m.id);
  return ids;
}

using Ids = std::vector<std::string>;

// Each case is a full listing, so the cases do not depend on one another.
TEST(ManagerMemosFor, ListsEachSectionForTheSearchScopeAndFilters) {
  struct Case {
    Section section;
    std::string query;
    Scope scope;
    std::optional<std::string> board;
    std::optional<std::string> tag;
    Ids ids;
  };
  // A search starting with "#" reads tags only: "#wo" finds "groceries" by its tag "work", but not
  // "plan", whose board is "Work Items". A bare "#" lists the notes with at least one tag. In the
  // titles and files scopes such a search finds nothing, while Attachments treats it as blank and
  // otherwise ignores the scope. "review\nnext" matches because the lines of a note are joined by
  // a newline. Board and tag filters compare whole names with their case, so "Alpha" and "wor"
  // find nothing.
  const Case cases[] = {
      // Blank searches list the section in the store's order.
      {Section::allNotes, "", Scope::all, {}, {}, {"plan", "groceries", "untitled", "loose", "workshop", "photos", "travel"}},
      {Section::allNotes, "  \t ", Scope::titles, {}, {}, {"plan", "groceries", "untitled", "loose", "workshop", "photos", "travel"}},
      {Section::tasks, "", Scope::all, {}, {}, {"plan", "groceries", "untitled", "loose", "workshop", "photos", "travel"}},
      {Section::archive, "", Scope::all, {}, {}, {"reading", "shelf"}},
      {Section::trash, "", Scope::all, {}, {}, {"receipt"}},
      // Reminders by time; equal times keep the store's order.
      {Section::reminders, "", Scope::all, {}, {}, {"untitled", "workshop", "groceries"}},
      // Label searches.
      {Section::allNotes, "#", Scope::all, {}, {}, {"plan", "groceries", "photos", "travel"}},
      {Section::allNotes, "#wo", Scope::all, {}, {}, {"groceries"}},
      {Section::archive, "#wo", Scope::all, {}, {}, {"reading"}},
      {Section::allNotes, " #WO ", Scope::all, {}, {}, {"groceries"}},
      {Section::allNotes, "#wo", Scope::titles, {}, {}, {}},
      {Section::allNotes, "#", Scope::files, {}, {}, {}},
      // "#wo" never reads titles or text ("Workshop notes", "work-badge.png").
      {Section::allNotes, "#work", Scope::all, {}, {}, {"groceries"}},
      // Work through the board, a tag, a title and a file name.
      {Section::allNotes, "Work", Scope::all, {}, {}, {"plan", "groceries", "workshop", "photos"}},
      {Section::allNotes, "work", Scope::titles, {}, {}, {"workshop"}},
      {Section::allNotes, "WORK", Scope::files, {}, {}, {"photos"}},
      {Section::trash, "work", Scope::all, {}, {}, {"receipt"}},
      // Text and titles.
      {Section::allNotes, "perf", Scope::all, {}, {}, {"untitled"}},
      {Section::allNotes, "perf", Scope::titles, {}, {}, {}},
      {Section::allNotes, "review\nnext", Scope::all, {}, {}, {"plan"}},
      {Section::allNotes, "pdf", Scope::all, {}, {}, {"plan"}},
      {Section::allNotes, "zqx", Scope::all, {}, {}, {}},
      // Attachments: active and archived notes with files, never Trash.
      {Section::attachments, "", Scope::all, {}, {}, {"plan", "reading", "workshop", "photos"}},
      {Section::attachments, "#", Scope::titles, {}, {}, {"plan", "reading", "workshop", "photos"}},
      {Section::attachments, "#zz", Scope::all, {}, {}, {"plan", "reading", "workshop", "photos"}},
      {Section::attachments, "png", Scope::titles, {}, {}, {"reading", "photos"}},
      {Section::attachments, "plan", Scope::files, {}, {}, {"plan"}},
      {Section::attachments, "receipt", Scope::all, {}, {}, {}},
      // The label hits do not reach Attachments: "planning" is a tag of plan, not a name.
      {Section::attachments, "planning", Scope::all, {}, {}, {}},
      // Filters, in every section.
      {Section::allNotes, "", Scope::all, "alpha", {}, {"untitled", "photos"}},
      {Section::allNotes, "", Scope::all, "Alpha", {}, {}},
      {Section::allNotes, "", Scope::all, {}, "work", {"groceries"}},
      {Section::allNotes, "", Scope::all, {}, "wor", {}},
      {Section::allNotes, "vacation", Scope::all, "alpha", {}, {"photos"}},
      {Section::attachments, "", Scope::all, "alpha", {}, {"photos"}},
      {Section::trash, "", Scope::all, "Work Items", "work", {"receipt"}},
      {Section::archive, "", Scope::all, {}, "books", {"reading"}},
  };
  const Fixture f;
  for (const Case& c : cases) {
    const auto memos = f.memos(c.query, c.section, c.scope, c.board, c.tag);
    EXPECT_EQ(idsOf(memos), c.ids) << "section " << int(c.section) << " query '" << c.query << "' scope "
                                   << int(c.scope);
  }
}

// In Attachments a memo carries the file names that matched, or all the note's names when its
// title matched.
TEST(ManagerMemosFor, AttachmentsKeepOnlyTheMatchingNamesUnlessTheTitleMatches) {
  const Fixture f;
  struct Case {
    std::string query;
    std::map<std::string, Ids> names;
  };
  // For "NOTES", "workshop" matches by its title "Workshop notes" and keeps "Agenda.docx",
  // although that name does not contain the search. "photos" has no such title, so of its three
  // names only "notes.txt" stays.
  const Case cases[] = {
      {"png", {{"reading", {"cover.png"}}, {"photos", {"work-badge.png"}}}},
      {"photo", {{"photos", {"IMG_0001.JPG", "work-badge.png", "notes.txt"}}}},  // the title matches
      {"NOTES", {{"workshop", {"Agenda.docx"}}, {"photos", {"notes.txt"}}}},
      {"", {{"plan", {"budget.xlsx", "Plan.PDF"}}, {"reading", {"cover.png"}}, {"workshop", {"Agenda.docx"}},
            {"photos", {"IMG_0001.JPG", "work-badge.png", "notes.txt"}}}},
  };
  for (const Case& c : cases) {
    // Keyed by id, so this compares the names of each note and not the order of the notes; the
    // section test covers the order.
    std::map<std::string, Ids> got;
    for (const auto& m : f.memos(c.query, Section::attachments)) got[m.id] = m.attachments;
    EXPECT_EQ(got, c.names) << c.query;
  }
  // Every other section lists no file names.
  for (const auto& m : f.memos("", Section::allNotes)) EXPECT_TRUE(m.attachments.empty()) << m.id;
}

// The purge time checked below is the time of the move to Trash plus kTrashKeepMicros: 2,592,000
// seconds divided by 86,400 per day is 30 days.
TEST(ManagerMemosFor, FillsTheFieldsFromMetadataStatusAndDocument) {
  const Fixture f;
  // Reminder labels use local time and depend on what day it is. Without the fixed zone and the
  // manual clock the expected texts would change with the machine and the day of the run.
  testing::ScopedZone zone("UTC0");
  ManualClock clock(at("2025-03-11T12:00:00Z"));
  ManagerMemosOptions o;
  o.attachmentNames = &f.files;
  o.clock = &clock;
  std::map<std::string, ManagerMemo> all;
  // Active, archived and trashed notes do not overlap, so these three listings (7, 2 and 1 memos)
  // put each of the ten notes into the map once, and no entry overwrites another.
  for (Section s : {Section::allNotes, Section::archive, Section::trash}) {
    for (auto& m : managerMemosFor(f.metadata, f.notes, "", s, f.statuses, o)) all[m.id] = m;
  }
  const ManagerMemo& plan = all.at("plan");
  EXPECT_EQ(plan.title, "Quarterly plan");
  EXPECT_EQ(plan.text, "Budget review\nnext steps");
  EXPECT_EQ(plan.color, theme::NoteColor::sky);
  EXPECT_TRUE(plan.pinned);
  EXPECT_EQ(plan.board, "Work Items");
  EXPECT_EQ(plan.tags, Ids{"planning"});
  EXPECT_FALSE(plan.reminderLabel);
  EXPECT_FALSE(plan.purgeAt);
  // The memo keeps the stored title unchanged; it is hasTitle() that treats a title of blanks as
  // none.
  EXPECT_EQ(all.at("untitled").title, "  ");
  EXPECT_FALSE(all.at("untitled").hasTitle());

  // The names do not map one to one: needsAttention is shown as conflict, and "travel", which has
  // no entry, must look the same as "reading", whose entry says savedOnDevice.
  const std::pair<const char*, MemoStatus> statuses[] = {{"plan", MemoStatus::savedSynced},
                                                         {"groceries", MemoStatus::waitingToSync},
                                                         {"untitled", MemoStatus::conflict},
                                                         {"reading", MemoStatus::savedOnDevice},
                                                         {"travel", MemoStatus::savedOnDevice}};
  for (const auto& [id, status] : statuses) EXPECT_EQ(all.at(id).status, status) << id;

  // No metadata row: butter, unpinned, no labels, listed in All notes.
  const ManagerMemo& loose = all.at("loose");
  EXPECT_EQ(loose.color, theme::NoteColor::butter);
  EXPECT_FALSE(loose.pinned);
  EXPECT_FALSE(loose.board);
  EXPECT_TRUE(loose.tags.empty());
  EXPECT_EQ(loose.status, MemoStatus::savedOnDevice);

  // 1 March 10:00 UTC in Trash → deleted for good on 31 March 10:00 UTC.
  EXPECT_EQ(all.at("receipt").purgeAt, at("2025-03-31T10:00:00Z"));

  auto reminders = managerMemosFor(f.metadata, f.notes, "", Section::reminders, f.statuses, o);
  // An assertion, because the lines after it index the list and would read past the end of a
  // shorter one.
  ASSERT_EQ(reminders.size(), 3u);
  // The clock stands at noon on the day of this reminder, so the label is the time alone. The
  // third reminder falls on the next day and therefore carries its date.
  EXPECT_EQ(reminders[0].reminderLabel, "8:00 AM");
  EXPECT_EQ(reminders[2].reminderLabel, "Mar 12 \u00B7 9:05 AM");
  EXPECT_TRUE(reminders[2].hasReminder());
}

TEST(ManagerMemosFor, RaisesForADamagedPaperColor) {
  EXPECT_EQ(storedPaperColor("lilac"), theme::NoteColor::lilac);
  // The stored names are matched exactly: "Butter" fails for its capital although "butter" is
  // valid, and an empty name is damaged too rather than a default colour.
  for (const char* name : {"crimson", "Butter", ""}) {
    try {
      storedPaperColor(name);
      // Reached only when the call above returned without throwing, which would otherwise let the
      // test pass unnoticed.
      ADD_FAILURE() << name;
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "Invalid stored paper color");
    }
  }
}

// Typing key by key narrows to the last list only while the lower-cased,
// trimmed search extends the last one, and always lists what a full listing does.
TEST(ManagerMemoSearch, TypedSearchesListWhatAFullListingLists) {
  struct Typing {
    Section section;
    Scope scope;
    std::optional<std::string> board;
    std::optional<std::string> tag;
    // Each search in turn; a '+' before it: the last list is expected to narrow it.
    std::vector<std::string> steps;
  };
  // The first step of each row has no last list, so it never carries a '+'. Any text extends the
  // empty search, so a step after "" narrows. In the first row, "work" followed by "wo" is shorter
  // and must list from all notes again, or notes dropped while typing would stay missing.
  // Repeating the same search in another case or with blanks around it still counts as narrowing.
  const Typing typings[] = {
      {Section::allNotes, Scope::all, {}, {}, {"", "+w", "+wo", "+wor", "+work", "wo", "w", "", "+p", "+pe", "+per", "+perf"}},
      {Section::allNotes, Scope::all, {}, {}, {"", "+#", "+#w", "+#wo", "#", "+#b", "", "+W", "+Wo", "+WOR", "wo"}},
      // Trimming and case: " P" and "p " are the search "p".
      {Section::allNotes, Scope::all, {}, {}, {"", "+ P", "+p ", "+pE", "+ pe r", "pe", "+pe r"}},
      // The attachments' names are kept per search: narrowing must not carry the last names over.
      {Section::attachments, Scope::all, {}, {}, {"", "+n", "+no", "+not", "+notes.", "+notes.txt", "notes", "+notes.t"}},
      {Section::attachments, Scope::titles, {}, {}, {"", "+p", "+pl", "+pla", "p"}},
      {Section::reminders, Scope::all, {}, {}, {"", "+e", "+eg", "e", "", "+i", "+id"}},
      {Section::archive, Scope::all, {}, {}, {"", "+#", "+#wo", "", "+b", "+be"}},
      {Section::trash, Scope::files, {}, {}, {"", "+t", "+tx", "+txt", "x"}},
      // Trash memos carry their purge time, shared from one list to the next.
      {Section::trash, Scope::all, {}, {}, {"", "+w", "+wo", "r", "", "+l"}},
      // Bytes no note holds, then the empty search again.
      {Section::allNotes, Scope::all, {}, {}, {"", "+z", "+zq", "q", "+qu", "", "+\xC3\xA8"}},
      {Section::allNotes, Scope::titles, {}, {}, {"", "+W", "+Wo", "+Work", "+Works", "orks"}},
      {Section::allNotes, Scope::all, "alpha", {}, {"", "+p", "+ph", "#", "+#～"}},
      {Section::allNotes, Scope::all, {}, "work", {"", "+e", "+eg", "+egg"}},
  };
  Fixture f;
  for (const Typing& t : typings) {
    // One search object serves all the steps of a row, since the narrowing depends on what it
    // remembers; a new one for each row keeps the rows independent.
    ManagerMemoSearch search;
    // Every list made, checked again at the end: a later listing must leave those before it as they were.
    std::vector<std::pair<std::string, ManagerMemoList>> made;
    for (const std::string& step : t.steps) {
      const bool narrows = step.starts_with('+');
      // The '+' is only a mark of the table and is cut off here, so a search that itself begins
      // with '+' cannot be written as a step.
      const std::string text = narrows ? step.substr(1) : step;
      ManagerMemosOptions o;
      o.attachmentNames = &f.files;
      o.scope = t.scope;
      o.board = t.board;
      o.tag = t.tag;
      // lastNarrowed() describes the latest memosFor call, so it has to be read before the next
      // step.
      const ManagerMemoList typed = search.memosFor(f.metadata, f.notes, text, t.section, f.statuses, o);
      EXPECT_EQ(typed, f.memos(text, t.section, t.scope, t.board, t.tag)) << "'" << text << "'";
      EXPECT_EQ(search.lastNarrowed(), narrows) << "'" << text << "'";
      made.emplace_back(text, typed);
    }
    // Listings share memos, so a later step that changed a shared memo in place would show only
    // here, after all the steps have run.
    for (const auto& [text, list] : made) {
      EXPECT_EQ(list, f.memos(text, t.section, t.scope, t.board, t.tag)) << "kept '" << text << "'";
    }
  }
}

// Thousands of notes are tested in ranges side by side: the lists keep the
// notes' order across the ranges' seams, for every section with shared memos.
TEST(ManagerMemoSearch, ListsOfThousandsOfNotesKeepTheListingOrder) {
  testing::ManagerReferenceData data = testing::managerReferenceData(testing::kManagerReferenceSeed, 6000, 800);
  const std::vector<ManagerNote> notes = managerNotesFor(data.notes);
  // The filters are taken from the generated metadata instead of being written out, so they name a
  // board and a tag that the data really holds.
  std::optional<std::string> board, tag;
  for (const auto& [id, meta] : data.metadata) {
    if (!board && meta.board()) board = meta.board();
    if (!tag && !meta.tags().empty()) tag = meta.tags().front();
  }
  // Without a value the filter would be off, and the two filtered rows below would silently repeat
  // unfiltered ones.
  ASSERT_TRUE(board && tag);
  struct Typing {
    Section section;
    Scope scope;
    std::optional<std::string> board;
    std::optional<std::string> tag;
  };
  // Reminders and Attachments are absent because this test is about the pooled memos; the small
  // fixture covers typing in both of them.
  const Typing typings[] = {{Section::allNotes, Scope::all, {}, {}},   {Section::allNotes, Scope::titles, {}, {}},
                            {Section::allNotes, Scope::files, {}, {}}, {Section::archive, Scope::all, {}, {}},
                            {Section::trash, Scope::all, {}, {}},      {Section::tasks, Scope::all, board, {}},
                            {Section::allNotes, Scope::all, {}, tag}};
  // The steps mix both paths: "p", "pe", "per" narrow one after another, "e" and "z" each start
  // from all notes, "" widens again, and the "#" searches narrow through tags.
  const std::vector<std::string> steps = {"", "p", "pe", "per", "e", "z", "", "#", "#w", "#wo", "a", "an"};
  std::size_t listedSomewhere = 0;
  for (const Typing& t : typings) {
    ManagerMemoSearch search;
    ManagerMemosOptions o;
    o.attachmentNames = &data.attachmentNames;
    o.scope = t.scope;
    o.board = t.board;
    o.tag = t.tag;
    for (const std::string& text : steps) {
      const ManagerMemoList typed = search.memosFor(data.metadata, notes, text, t.section, data.syncStatuses, o);
      const std::vector<ManagerMemo> full =
          managerMemosFor(data.metadata, notes, text, t.section, data.syncStatuses, o);
      // Stops at the first difference in length. The comparison after it uses EXPECT_TRUE, so a
      // failure does not print two lists of thousands of memos.
      ASSERT_EQ(typed.size(), full.size()) << int(t.section) << " '" << text << "'";
      EXPECT_TRUE(typed == full) << int(t.section) << " '" << text << "'";
      listedSomewhere += full.size();
    }
  }
  // Two empty lists are equal too, so this total makes sure that the comparisons above were about
  // real content.
  EXPECT_GT(listedSomewhere, 10'000u) << "the lists are long enough to span several ranges";
}

// Lists prepared ahead and moved, as a listing taken over moves them, list
// and count what the lists list and count themselves, in ranges of thousands;
// also when made from rows and memos reserved for more or fewer notes.
TEST(ManagerMemoSearch, ListsPreparedAheadListAsTheListsThemselves) {
  const testing::ManagerReferenceData data =
      testing::managerReferenceData(testing::kManagerReferenceSeed, 6000, 800);
  const std::vector<ManagerNote> made = managerNotesFor(data.notes);
  // With 0 nothing is reserved and prepare makes its own storage; the other two reserve seven too
  // many and far too few. The result must be the same in all three rounds.
  for (const std::size_t reserved : {std::size_t{0}, made.size() + 7, std::size_t{3}}) {
    SCOPED_TRACE(reserved);
    // Each round works on its own copies, because they are moved away below and `made` and `data`
    // are needed again.
    std::vector<ManagerNote> taken = made;
    MetadataMap metadata = data.metadata;
    SyncStatusMap statuses = data.syncStatuses;
    AttachmentNameMap names = data.attachmentNames;
    ManagerMemosOptions ahead;
    ahead.attachmentNames = &names;
    auto prepared = ManagerMemoSearch::prepare(metadata, taken, statuses, ahead,
                                               reserved ? ManagerMemoSearch::reserve(reserved) : nullptr);
    // The prepared rows point at metadata entries and file-name lists. Moving hands the existing
    // storage to the new containers, so those pointers stay good; copying here and dropping the
    // originals would leave them dangling.
    const std::vector<ManagerNote> notes = std::move(taken);
    const MetadataMap heldMetadata = std::move(metadata);
    const SyncStatusMap heldStatuses = std::move(statuses);
    const AttachmentNameMap heldNames = std::move(names);
    ManagerMemosOptions o;
    // The map of names has a new address after the move. adopt and the listings below must be
    // given the same objects, since a search recognises its lists by their addresses and the note
    // count.
    o.attachmentNames = &heldNames;

    const ManagerNoteCounts counts =
        managerNoteCounts(ManagerMemoSearch::rowsFor(heldMetadata, notes, heldStatuses, o));
    // The counts are compared before adopt is handed `prepared`, with counts worked out anew from
    // the moved lists.
    EXPECT_EQ(prepared->counts.sections, counts.sections);
    EXPECT_EQ(prepared->counts.boards, counts.boards);
    EXPECT_EQ(prepared->counts.tags, counts.tags);

    ManagerMemoSearch search;
    ASSERT_TRUE(search.adopt(prepared, heldMetadata, notes, heldStatuses, o));
    for (const Section section : {Section::allNotes, Section::trash, Section::archive, Section::attachments}) {
      // The blank search at the end widens again after "#w", so it would show an adopted search
      // that had lost notes while narrowing.
      for (const std::string text : {"", "pe", "#w", ""}) {
        const ManagerMemoList listed = search.memosFor(heldMetadata, notes, text, section, heldStatuses, o);
        EXPECT_TRUE(listed == managerMemosFor(heldMetadata, notes, text, section, heldStatuses, o))
            << int(section) << " '" << text << "'";
      }
    }
    // Prepared for other lists, it is refused.
    ManagerMemoSearch other;
    // The metadata and statuses are the right ones here; only the number of notes differs, and
    // adopt has to refuse on that alone.
    const std::vector<ManagerNote> fewer(notes.begin(), notes.begin() + 10);
    EXPECT_FALSE(other.adopt(ManagerMemoSearch::prepare(heldMetadata, notes, heldStatuses, o), heldMetadata, fewer,
                             heldStatuses, o));
  }
}

// A listing holds a memo for each of thousands of notes: its texts are the
// note's own, and its labels one copy per set, whether the memos were
// prepared ahead or made by the listing.
TEST(ManagerMemoSearch, MemosShareTheirNotesTextsAndOneCopyOfEachLabelSet) {
  const testing::ManagerReferenceData data =
      testing::managerReferenceData(testing::kManagerReferenceSeed, 3000, 100);
  const std::vector<ManagerNote> notes = managerNotesFor(data.notes);
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead);
    ManagerMemoSearch search;
    if (ahead) {
      // Prepared and adopted with default options, as the listing below uses. Another
      // attachment-name map would make these different lists, and the adopted rows would no longer
      // belong to them.
      ASSERT_TRUE(search.adopt(ManagerMemoSearch::prepare(data.metadata, notes, data.syncStatuses, {}), data.metadata,
                               notes, data.syncStatuses, {}));
    }
    const ManagerMemoList listed = search.memosFor(data.metadata, notes, "", Section::allNotes, data.syncStatuses);
    ASSERT_GT(listed.size(), 1000u);
    // The keys are views into the notes' own ids, so `notes` must outlive this map and stay
    // unchanged.
    std::map<std::string_view, const ManagerNote*> byId;
    for (const ManagerNote& note : notes) byId.emplace(note.id(), &note);
    // From each label value to the addresses at which it was found; the size of a set is therefore
    // the number of separate copies. `listed` keeps the memos alive meanwhile, so no address can
    // be freed and used again.
    std::map<std::vector<std::string>, std::set<const void*>> tagBuffers;
    std::map<std::string, std::set<const void*>> boardBuffers;
    std::size_t tagged = 0;
    for (const ManagerMemo& m : listed) {
      const ManagerNote& note = *byId.at(m.id.str());
      // Addresses are compared, not texts: an equal copy of the id or title would fail, and that
      // is the point.
      EXPECT_EQ(&m.id.str(), &note.id());
      EXPECT_EQ(&m.title.str(), &note.title());
      const LocalNoteMetadata& meta = _metaFor(m.id.str(), data.metadata);
      EXPECT_EQ(m.tags, meta.tags());
      EXPECT_EQ(m.board, meta.board());
      // Notes without tags are left out, so that `tagged` counts only memos that have a set to
      // share.
      if (!m.tags.empty()) {
        ++tagged;
        tagBuffers[m.tags.vec()].insert(&m.tags.vec());
      }
      if (m.board) boardBuffers[*m.board].insert(&m.board->str());
    }
    // Prepared ahead, each range of notes keeps copies of its own.
    const std::size_t copies = ahead ? 2 : 1;
    // The bound of 2 allows for the same labels turning up in two ranges. Preparing these notes in
    // more ranges could give more copies, and the bound would have to follow.
    for (const auto& [tags, buffers] : tagBuffers) EXPECT_LE(buffers.size(), copies) << tags.front();
    for (const auto& [board, buffers] : boardBuffers) EXPECT_LE(buffers.size(), copies) << board;
    // Each distinct set is carried by more than two notes on average. If nearly every set were
    // unique, the checks on copies would hold without any sharing.
    EXPECT_LT(tagBuffers.size() * 2, tagged) << "the sets repeat";
  }
}

// Copies of a list share its memos until one of them is written to; each block below changes one
// copy and then looks at the others.
TEST(ManagerMemoList, ChangesOnlyTheCopyThatIsChanged) {
  Fixture f;
  ManagerMemoSearch search;
  const ManagerMemoList all = search.memosFor(f.metadata, f.notes, "", Section::allNotes, f.statuses);
  // A separate snapshot to compare with, since checking `all` against another shared list could
  // hide a change made to both.
  const std::vector<ManagerMemo> shown = all.toVector();
  ASSERT_GE(shown.size(), 4u);
  ManagerMemoList changed = all;
  EXPECT_EQ(changed, all);
  changed[0].title = "Changed";
  // Of the seven notes listed, positions 1 and 2 ("groceries" and "untitled") go and five remain;
  // adding "plan" at the end makes six, one fewer than shown. Position 1 now holds what was at
  // position 3, "loose".
  changed.erase(changed.begin() + 1, changed.begin() + 3);
  changed.push_back(shown[0]);
  EXPECT_EQ(all, shown) << "the shared list is as listed";
  ASSERT_EQ(changed.size(), shown.size() - 1);
  EXPECT_EQ(changed[0].title, "Changed");
  EXPECT_EQ(changed[1].id, shown[3].id);
  EXPECT_EQ(changed.back().id, shown[0].id);
  // This copy is taken from a list that already has changes of its own, which is a different
  // starting point from copying a fresh listing.
  ManagerMemoList again = changed;
  again[0].title = "Again";
  EXPECT_EQ(changed[0].title, "Changed") << "a copy of a changed list is changed on its own too";
  again.clear();
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(changed.size(), shown.size() - 1);
  // The next listing from the same memos shares them.
  const ManagerMemoList next = search.memosFor(f.metadata, f.notes, "", Section::allNotes, f.statuses);
  // Equal addresses show that the second listing handed out the same memo and did not make a new
  // one, and that the edits above never touched it.
  EXPECT_EQ(&next[0], &all[0]);
}

TEST(ManagerMemoSearch, ListsFromAllNotesAfterAnythingButTheSearchChanges) {
  Fixture f;
  ManagerMemoSearch search;
  // Passes the same containers on every call, so between calls only the search text, section and
  // scope differ, or what a step below changes in the containers themselves.
  auto typed = [&](const std::string& text, Section section = Section::allNotes, Scope scope = Scope::all) {
    ManagerMemosOptions o;
    o.attachmentNames = &f.files;
    o.scope = scope;
    return idsOf(search.memosFor(f.metadata, f.notes, text, section, f.statuses, o).toVector());
  };
  // The searches that follow, "eg", "egg" and "eggs", each extend the one before. Going by the
  // text alone they would narrow, so it is the change of section or scope that must prevent it.
  EXPECT_EQ(typed("e"), (Ids{"plan", "groceries", "untitled", "loose", "workshop", "photos", "travel"}));
  // Another section, scope or note list is a new listing, not a narrowing.
  EXPECT_EQ(typed("eg", Section::archive), Ids{});
  EXPECT_FALSE(search.lastNarrowed());
  // The archive listing before this was empty. Had it been narrowed, "groceries" with its "eggs"
  // would be missing here.
  EXPECT_EQ(typed("egg", Section::allNotes), Ids{"groceries"});
  EXPECT_FALSE(search.lastNarrowed());
  EXPECT_EQ(typed("eggs", Section::allNotes, Scope::titles), Ids{});
  EXPECT_FALSE(search.lastNarrowed());
  // A note changed in place under the same containers: forgotten, the change is seen.
  EXPECT_EQ(typed("mi"), Ids{"groceries"});
  // The vector keeps its address and its size, so the search cannot notice this change by itself.
  f.notes[1] = note("groceries", "Groceries", {"bread"}, 2);
  f.notes[5] = note("loose", "Loose note", {"mint tea"}, 2);
  // "min" extends "mi", whose list held only "groceries". Without forget, that note alone would be
  // tested and the new "mint tea" in "loose" would be missed. The kept index also points into the
  // texts of the replaced notes, so it must go before the next listing.
  search.forget();
  EXPECT_EQ(typed("min"), Ids{"loose"});
  EXPECT_FALSE(search.lastNarrowed());
  // New metadata for the note: forgotten, its tag is found.
  f.metadata.insert_or_assign("groceries", active(std::nullopt, {"mints"}));
  // The rows point into the metadata map, so they have to be dropped after a change to it as well.
  // "mint" extends "min", which had listed only "loose"; the new tag of "groceries" is found
  // because all notes are read again.
  search.forget();
  EXPECT_EQ(typed("mint"), (Ids{"groceries", "loose"}));
  EXPECT_FALSE(search.lastNarrowed());
  // Nothing but the text has changed since "mint", so this call may narrow: of the two notes
  // listed, "loose" drops out because "mint tea" does not contain "mints".
  EXPECT_EQ(typed("mints"), Ids{"groceries"});
  EXPECT_TRUE(search.lastNarrowed());
}

TEST(ManagerNotes, AreWorkedOutOncePerNoteVersion) {
  const std::vector<LocalNote> stored = {note("plan", "Quarterly Plan", {"Budget review", "next steps"}),
                                         note("groceries", "groceries", {"milk", "eggs"})};
  const std::vector<ManagerNote> first = managerNotesFor(stored);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].plainText(), "Budget review\nnext steps");
  EXPECT_EQ(first[0].lowerPlain(), "budget review\nnext steps");
  EXPECT_EQ(first[0].lowerTitle(), "quarterly plan");
  // Lower-casing changes only A–Z: the plain text is searched as it stands, and no copy is held.
  for (const ManagerNote& n : first) {
    // foldAscii tells the search to lower-case A–Z while it compares. The equal data pointers
    // prove that the searched text is the note's own and not a copy.
    EXPECT_TRUE(n.searchedPlain().foldAscii);
    EXPECT_EQ(n.searchedPlain().text.data(), n.plainText().data());
  }
  // The caller must lower-case the search first. "Budget" is not found although the text begins
  // with exactly that word, because the comparison is with the lower-cased text.
  EXPECT_TRUE(first[0].lowerPlainContains("budget r"));
  EXPECT_FALSE(first[0].lowerPlainContains("Budget"));
  EXPECT_EQ(first[1].searchedTitle().text.data(), first[1].title().data());
  EXPECT_TRUE(first[0].lowerTitleContains("y p"));
  // The text has to be this long: a short std::string lives inside the object, where its capacity
  // is fixed and greater than its length, so the check on the next line would fail for any short
  // text.
  const ManagerNote essay = managerNotesFor({note("essay", "", {"A first line well over thirty bytes", "a second"})})[0];
  EXPECT_EQ(essay.plainText().str().capacity(), essay.plainText().size()) << "held at its length";
  // The title and the text take different paths: "Café" needs only its C folded, while "ÉTÉ" needs
  // a stored lower-cased copy.
  const ManagerNote summer = managerNotesFor({note("cafe", "Café", {"ÉTÉ"})})[0];
  EXPECT_EQ(summer.lowerPlain(), "été");
  EXPECT_FALSE(summer.searchedPlain().foldAscii) << "É lower-cases beyond A–Z: a lower-cased copy";
  EXPECT_TRUE(summer.searchedTitle().foldAscii) << "é is its own lower case";
  EXPECT_TRUE(summer.lowerTitleContains("café"));
  EXPECT_TRUE(summer.lowerPlainContains("été"));

  // A new revision, a new save time or a new title is a new version; the rest is taken over.
  std::vector<LocalNote> next = stored;
  next.push_back(note("reading", "Reading list", {"Dune"}));
  next[1] = note("groceries", "groceries", {"Bread"}, 2);
  // The earlier result is handed in, and a note is taken over when its version there is the same.
  // Here "plan" is reused, "groceries" has a new revision and "reading" has no predecessor.
  const std::vector<ManagerNote> second = managerNotesFor(next, &first);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_TRUE(second[0].sharesRecordWith(first[0])) << "an unchanged note is reused";
  EXPECT_FALSE(second[1].sharesRecordWith(first[1]));
  EXPECT_EQ(second[1].lowerPlain(), "bread");
  EXPECT_EQ(second[2].plainText(), "Dune");
  // Id, document, revision and save time are all those of the stored note, so the title alone
  // makes this a new version.
  const LocalNote retitled("plan", "Plan", stored[0].document(), 1, stored[0].updatedAt());
  EXPECT_FALSE(managerNotesFor({retitled}, &first)[0].sharesRecordWith(first[0]));
  EXPECT_TRUE(first[0].sameVersion(stored[0]));
  EXPECT_FALSE(first[0].sameVersion(retitled));
}

// Enough notes to be made on several threads: in the listing's order, each
// unchanged one taken over and each changed one worked out again.
TEST(ManagerNotes, ALargeListingKeepsItsOrderAndTakesOverUnchangedNotes) {
  std::vector<LocalNote> stored;
  for (int i = 0; i < 500; ++i) stored.push_back(note("n" + std::to_string(i), "Note " + std::to_string(i), {"Line"}));
  const std::vector<ManagerNote> first = managerNotesFor(stored);
  // Replaces positions 0, 7, 14 up to 497, which is 72 of the 500 notes, so reused and newly made
  // notes lie mixed throughout the listing.
  for (std::size_t i = 0; i < stored.size(); i += 7) stored[i] = note(stored[i].id(), "Changed", {"Other"}, 2);
  const std::vector<ManagerNote> second = managerNotesFor(stored, &first);
  ASSERT_EQ(second.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // The ids come first and stop the test, because a shifted order would make the two checks
    // below fail for nearly every note without saying why.
    ASSERT_EQ(second[i].id(), stored[i].id()) << i;
    EXPECT_EQ(second[i].sharesRecordWith(first[i]), i % 7 != 0) << i;
    EXPECT_EQ(second[i].lowerPlain(), i % 7 == 0 ? "other" : "line") << i;
  }
}

TEST(ManagerNotes, RuleOutASearchOnlyForABytePresentNowhereInTheLowerCasedText) {
  // The text is searched as "crème brûlée", a newline and "zest"; the title takes no part. "title"
  // is ruled out because the text has no "i", and "B" because its only one is lower-cased. A false
  // answer is therefore certain, while a true one still needs the real substring test.
  const ManagerNote n = note("n", "Title", {"Crème BRÛLÉE", "zest"});
  struct Case {
    const char* needle;
    bool may;
  };
  // Only bytes are checked: "tsez" may be there, though it is not.
  for (const Case& c : {Case{"", true}, Case{"crème", true}, Case{"brûlée", true}, Case{"tsez", true},
                        Case{"e\nz", true}, Case{"\xC3\xA8", true}, Case{"\xC3\xAA", false}, Case{"B", false},
                        Case{"q", false}, Case{"title", false}, Case{"\t", false}}) {
    EXPECT_EQ(n.lowerPlainMayContain(c.needle), c.may) << "'" << c.needle << "'";
  }
}

TEST(ManagerCounts, CountSectionsFilesBoardsAndTags) {
  const Fixture f;
  ManagerSectionCounts expected;
  expected.allNotes = 7;
  expected.reminders = 3;
  expected.tasks = 0;
  // Files are counted, not notes: two of "plan", one of the archived "reading", one of "workshop"
  // and three of "photos".
  expected.attachments = 2 + 1 + 1 + 3;  // the three files in Trash are not counted
  expected.archive = 2;
  expected.trash = 1;
  EXPECT_EQ(managerCountsFor(f.notes, f.metadata, f.files), expected);
  // The counts go by the list of notes, so metadata and file names without a note in the list add
  // nothing.
  EXPECT_EQ(managerCountsFor({}, f.metadata, f.files), ManagerSectionCounts{});

  // Archived and Trash notes count for neither boards nor tags.
  const LabelCounts boards = {{"alpha", 2}, {"Beta", 1}, {"Work Items", 1}};
  // "Beta" has 1 because "reading" is archived, and "Work Items" has 1 because "receipt" is in
  // Trash. Compared with their capitals, "Beta" would come before "alpha"; the lower-cased order
  // puts it second.
  EXPECT_EQ(managerBoardCounts(f.notes, f.metadata), boards);
  // A tag beyond the BMP (a surrogate pair) sorts before U+FF5E by code units.
  const LabelCounts tags = {{"home", 1}, {"planning", 1}, {"trips", 1}, {"work", 1}, {"\U0001F600", 1},
                            {"\uFF5Ev", 1}};
  // Comparing UTF-8 bytes would swap the last two tags, so this order shows that code units are
  // compared. "work" counts 1, since its second note is in Trash.
  EXPECT_EQ(managerTagCounts(f.notes, f.metadata), tags);
}

TEST(ReminderLabelFor, WritesTheLocalClockAndTheDateUnlessToday) {
  // In this notation the sign counts hours west of UTC, so "JST-9" is nine hours ahead, matching
  // the +09:00 in the times below.
  testing::ScopedZone zone("JST-9");
  const ManualClock now(at("2025-03-10T12:00:00+09:00"));
  struct Case {
    const char* when;
    const char* label;
  };
  // Hour 0 is written as 12 AM, hour 12 as 12 PM and 13:07 as 1:07 PM. "Today" means the calendar
  // day and not the last 24 hours: 11:59 PM of the day before is only about twelve hours back, yet
  // it gets its date. The date carries no year, so the case from a year earlier looks like any
  // other day.
  const Case cases[] = {
      {"2025-03-10T00:30:00+09:00", "12:30 AM"},
      {"2025-03-10T00:00:00+09:00", "12:00 AM"},
      {"2025-03-10T09:05:00+09:00", "9:05 AM"},
      {"2025-03-10T12:00:00+09:00", "12:00 PM"},
      {"2025-03-10T23:59:59+09:00", "11:59 PM"},
      {"2025-03-05T12:00:00+09:00", "Mar 5 \u00B7 12:00 PM"},
      {"2025-03-09T23:59:00+09:00", "Mar 9 \u00B7 11:59 PM"},
      {"2025-03-11T00:00:00+09:00", "Mar 11 \u00B7 12:00 AM"},
      {"2024-03-10T10:00:00+09:00", "Mar 10 \u00B7 10:00 AM"},  // same day, another year
      {"2025-12-31T13:07:00+09:00", "Dec 31 \u00B7 1:07 PM"},
      // Local, not UTC: 20:00 UTC on the 9th is 05:00 on the 10th in Tokyo.
      {"2025-03-09T20:00:00Z", "5:00 AM"},
  };
  for (const Case& c : cases) EXPECT_EQ(reminderLabelFor(at(c.when), now), c.label) << c.when;
  // Adds 500,000 microseconds to a whole minute: a fraction of a second must neither show in the
  // label nor alter the minute.
  EXPECT_EQ(reminderLabelFor(at("2025-03-10T00:30:00+09:00") + kSecond / 2, now), "12:30 AM");
}

}  // namespace
}  // namespace corvadel::manager

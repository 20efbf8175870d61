/*
 * Builds a synthetic set of notes from one seeded number stream and can replay it into a real
 * store. managerReferenceData() makes the notes one by one, drawing size, text, place, labels and
 * sync state, and then spreads file names over the finished notes. Each draw advances the same
 * state, so adding, removing or reordering a draw, or changing a word list, alters what follows
 * for the same seed. writeManagerReferenceStore() draws nothing and goes through the repository's
 * own calls.
 */
#include "testing/core/manager_reference_store.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/document/note_labels.h"
#include "core/store/local_repository.h"

namespace corvadel::testing {

namespace {

// splitmix64: the same numbers on every platform and library.
class Numbers {
 public:
  explicit Numbers(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // n must not be zero, since the remainder would divide by it.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Keeps the top 53 bits, as many as a double holds exactly, so the result is at least 0 and
  // stays below 1.
  double unit() { return double(next() >> 11) / double(1ULL << 53); }
  bool chance(double p) { return unit() < p; }
  // Box–Muller.
  double normal() {
    // The floor keeps log away from zero, where it would be infinite; it also bounds the result to
    // about ±7.4. Every call takes two draws.
    const double u = std::max(unit(), 1e-12), v = unit();
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
  }

 private:
  std::uint64_t state_;
};

// The prefix "per" matches five entries: perf, performance, person, period and permit. The array
// size must match the list, because unfilled places would be null pointers.
const std::array<const char*, 64> kWords = {
    "plan",    "meeting", "budget",  "review",   "project", "notes",   "ideas",   "perf",     "performance",
    "person",  "pepper",  "period",  "permit",   "work",    "worker",  "world",   "home",     "garden",
    "recipe",  "travel",  "ticket",  "station",  "market",  "coffee",  "team",    "roadmap",  "release",
    "design",  "draft",   "letter",  "invoice",  "receipt", "summer",  "winter",  "spring",   "autumn",
    "call",    "email",   "follow",  "up",       "check",   "list",    "book",    "reading",  "chapter",
    "song",    "music",   "paint",   "window",   "door",    "kitchen", "shelf",   "the",      "a",
    "and",     "of",      "to",      "with",     "for",     "on",      "in",      "after",    "before",
    "today"};

// "alpha" is lower case among capitalised names, so a plain byte sort puts it after "Work Items"
// and a case-blind one puts it first.
const std::array<const char*, 12> kBoards = {"Work Items", "alpha",   "Beta",    "Home",   "Garden", "Recipes",
                                             "Travel",     "Reading", "Finance", "Health", "Ideas",  "Archive Box"};

const std::array<const char*, 30> kTags = {
    "work",   "home",   "urgent", "later",  "idea",    "todo",     "read",  "watch", "buy",  "call",
    "travel", "family", "health", "money",  "garden",  "recipe",   "music", "books", "perf", "people",
    "design", "review", "draft",  "letter", "meeting", "personal", "q1",    "q2",    "q3",   "q4"};

const std::array<const char*, 8> kExtensions = {".pdf", ".png", ".JPG", ".txt", ".docx", ".xlsx", ".md", ".zip"};

// The same names that the color check of the version 5 to 8 fixtures in
// local_repository_test_helpers.h accepts.
const std::array<const char*, 6> kColors = {"butter", "peach", "sage", "sky", "lilac", "cloud"};

std::string words(Numbers& n, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += kWords[n.below(kWords.size())];
  }
  return out;
}

// A document of about `bytes` bytes of text in lines of 40 to 400 bytes.
NoteDocument documentOf(Numbers& n, std::size_t bytes) {
  std::vector<NoteBlock> blocks;
  std::size_t written = 0;
  while (written < bytes && blocks.size() < 900) {
    // The loop condition keeps written below bytes, so the subtraction cannot wrap. The last line
    // may be shorter than 40 bytes.
    const std::size_t lineBytes = std::min<std::size_t>(bytes - written, 40 + n.below(360));
    std::string line;
    // Words are added whole, so a line can run up to 11 bytes past its target.
    while (line.size() < lineBytes) {
      if (!line.empty()) line += ' ';
      line += kWords[n.below(kWords.size())];
    }
    // The extra byte counts a line break, which also guarantees progress towards the end.
    written += line.size() + 1;
    const NoteBlockKind kind = n.chance(0.15) ? NoteBlockKind::bullet : NoteBlockKind::paragraph;
    blocks.emplace_back("b" + std::to_string(blocks.size()), kind, std::vector<NoteRun>{NoteRun(line)});
  }
  return NoteDocument(std::move(blocks));
}

}  // namespace

ManagerReferenceData managerReferenceData(std::uint64_t seed, std::size_t noteCount, std::size_t attachmentCount) {
  Numbers n(seed);
  ManagerReferenceData data;
  data.notes.reserve(noteCount);
  std::vector<std::pair<std::string, LocalNoteMetadata>> metadata;
  std::vector<std::pair<std::string, NoteSyncStatus>> statuses;
  // 2026-03-01T00:00:00Z, one note saved every 7 minutes before it, newest first.
  const std::int64_t newest = 1772323200LL * 1'000'000;
  for (std::size_t i = 0; i < noteCount; ++i) {
    char id[32];
    // Zero padding makes text order equal index order up to 99,999.
    std::snprintf(id, sizeof id, "ref-%05zu", i);
    // Log-normal size with a median of 1 KB, held between 100 B and 64 KB.
    const double size = std::clamp(std::exp(std::log(1024.0) + 1.1 * n.normal()), 100.0, 65536.0);
    // One note in ten has an empty title, which is why the next line checks before touching the
    // first letter.
    std::string title = n.chance(0.9) ? words(n, 2 + n.below(4)) : std::string();
    if (!title.empty()) title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    // Times fall as i grows, so the notes are already in listing order without a sort. Note 14,999
    // is 104,993 minutes, about 73 days, older than note 0.
    const std::int64_t updated = newest - std::int64_t(i) * 7 * 60 * 1'000'000;
    data.notes.emplace_back(id, std::move(title), documentOf(n, static_cast<std::size_t>(size)),
                            1 + std::int64_t(n.below(6)), updated);

    const double place = n.unit();
    // Shares are 85% active, 8% archived and 7% trash.
    const LocalNoteStatus status = place < 0.85   ? LocalNoteStatus::active
                                   : place < 0.93 ? LocalNoteStatus::archived
                                                  : LocalNoteStatus::trash;
    std::optional<std::int64_t> statusAt;
    if (status != LocalNoteStatus::active) statusAt = updated + 60 * 1'000'000;
    std::optional<std::int64_t> reminder;
    // The chance is drawn for active notes alone, so changing the shares above also shifts the
    // later draws.
    if (status == LocalNoteStatus::active && n.chance(0.05)) {
      // Falls from 0 to 43,199 minutes after the newest save, which is just under 30 days.
      reminder = newest + std::int64_t(n.below(60 * 24 * 30)) * 60 * 1'000'000;
    }
    std::optional<std::string> board;
    if (n.chance(0.4)) board = kBoards[n.below(kBoards.size())];
    std::vector<std::string> tags;
    // Zero to three draws, which may repeat a tag before normalizeTags sees them.
    for (std::size_t t = n.below(4); t > 0; --t) tags.push_back(kTags[n.below(kTags.size())]);
    tags = NoteLabels::normalizeTags(tags);
    // Every tenth note keeps no metadata row, as notes saved before labels existed.
    if (i % 10 != 7 || status != LocalNoteStatus::active) {
      // Notes 7, 17 and so on skip this when active; an archived or trashed one still gets its
      // row, which carries its status.
      metadata.emplace_back(id, LocalNoteMetadata(kColors[n.below(kColors.size())], status, statusAt, n.chance(0.03),
                                                  reminder, board, std::move(tags)));
    }
    const double sync = n.unit();
    // The limits are cumulative: 60% synced, 20% waiting, 2% needing attention and 8% saved on the
    // device. The remaining 10% get no entry, so readers must cope with a missing id.
    if (sync < 0.6) {
      statuses.emplace_back(id, NoteSyncStatus::synced);
    } else if (sync < 0.8) {
      statuses.emplace_back(id, NoteSyncStatus::waitingToSync);
    } else if (sync < 0.82) {
      statuses.emplace_back(id, NoteSyncStatus::needsAttention);
    } else if (sync < 0.9) {
      statuses.emplace_back(id, NoteSyncStatus::savedOnDevice);
    }
  }
  data.metadata = FlatMap<std::string, LocalNoteMetadata>(std::move(metadata));
  data.syncStatuses = FlatMap<std::string, NoteSyncStatus>(std::move(statuses));
  // The noteCount check keeps below() from being called with zero.
  for (std::size_t a = 0; a < attachmentCount && noteCount > 0; ++a) {
    const LocalNote& note = data.notes[n.below(noteCount)];
    auto& names = data.attachmentNames[note.id()];
    // A draw that lands on a full note is dropped, not moved, so the total can stay below
    // attachmentCount.
    if (names.size() >= 32) continue;
    char name[64];
    // The index a makes names unique across the whole set, as in "plan-0012.pdf".
    std::snprintf(name, sizeof name, "%s-%04zu%s", kWords[n.below(kWords.size())], a,
                  kExtensions[n.below(kExtensions.size())]);
    names.emplace_back(name);
  }
  return data;
}

void writeManagerReferenceStore(const ManagerReferenceData& data, const std::filesystem::path& path) {
  auto repo = LocalNoteRepository::open(path);
  for (const LocalNote& note : data.notes) {
    // Passes on neither the revision nor the update time of the data, so the written store need
    // not match it in those.
    repo.save(LocalNote(note.id(), note.title(), note.document()));
    auto it = data.metadata.find(note.id());
    if (it == data.metadata.end()) continue;
    const LocalNoteMetadata& m = it->second;
    MetadataChanges changes;
    changes.color = m.color();
    changes.status = m.status();
    changes.pinned = m.pinned();
    changes.reminderAt = m.reminderAt();
    changes.board = m.board();
    changes.tags = m.tags();
    repo.setMetadata(note.id(), changes);
  }
  for (const auto& [id, names] : data.attachmentNames) {
    for (const std::string& name : names) repo.addNoteAttachment(id, "bytes of " + name, name, "application/octet-stream");
  }
  repo.close();
}

}  // namespace corvadel::testing

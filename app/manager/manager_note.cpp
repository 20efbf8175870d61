/*
 * Turns stored notes into listing entries that hold their plain text ready for case-insensitive
 * search, and reuses entries of an earlier listing where the note has not changed. An entry points
 * to a shared record, so copying it does not copy the texts. A lower-cased second text is kept
 * where ASCII folding is not enough; otherwise the search folds the original as it goes.
 * managerNotesFor shares the notes among threads and returns the entries in the notes' order.
 */
#include "app/manager/manager_note.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "app/editor/editable_text.h"
#include "app/manager/manager_text.h"

namespace corvadel::manager {

namespace {

// At most this many threads make a listing's entries, each at least this many.
constexpr unsigned kThreads = 4;
constexpr std::size_t kNotesPerThread = 64;

// The lower-cased form of `text`, or nothing when it is `text` with A–Z
// lower-cased: searched then as it stands.
std::string loweredBeyondAscii(const std::string& text) {
  if (lowercasesAsAscii(text)) return {};
  std::string lower = managerLowercase(text);
  lower.shrink_to_fit();
  return lower;
}

}  // namespace

ManagerNote::ManagerNote(const LocalNote& note) {
  auto record = std::make_shared<Record>();
  record->id = note.id();
  record->title = note.title();
  record->revision = note.revision();
  record->updatedAt = note.updatedAt();
  record->plain = app::plainText(note.document());
  std::string title = loweredBeyondAscii(record->title);
  std::string plain = loweredBeyondAscii(record->plain);
  const std::string& searched = plain.empty() ? record->plain : plain;
  // Marks each byte value that occurs in the lower-cased text, one bit per value in 64-bit words.
  // 'A' (65) is folded to 'a' (97) and sets bit 97 & 63 = 33 of word 97 >> 6 = 1.
  for (unsigned char byte : searched) {
    if (plain.empty()) byte = foldAscii(byte);
    record->plainBytes[byte >> 6] |= 1ULL << (byte & 63);
  }
  if (!title.empty() || !plain.empty()) {
    // The move empties `plain`, which `searched` may refer to, so this comes after the loop. A
    // field left empty means that text is searched as it stands.
    record->lowered = std::make_unique<const Record::Lowered>(Record::Lowered{std::move(title), std::move(plain)});
  }
  record_ = std::move(record);
}

std::string ManagerNote::lowerTitle() const {
  const SearchedText t = searchedTitle();
  return t.foldAscii ? foldedAscii(t.text) : std::string(t.text);
}

std::string ManagerNote::lowerPlain() const {
  const SearchedText t = searchedPlain();
  return t.foldAscii ? foldedAscii(t.text) : std::string(t.text);
}

ManagerNote::SearchedText ManagerNote::searchedTitle() const noexcept {
  if (record_->lowered && !record_->lowered->title.empty()) return {record_->lowered->title, false};
  return {record_->title, true};
}

ManagerNote::SearchedText ManagerNote::searchedPlain() const noexcept {
  if (record_->lowered && !record_->lowered->plain.empty()) return {record_->lowered->plain, false};
  return {record_->plain, true};
}

bool ManagerNote::SearchedText::contains(std::string_view needle) const noexcept {
  return foldAscii ? containsFoldingAscii(text, needle) : text.find(needle) != std::string_view::npos;
}

bool ManagerNote::lowerTitleContains(std::string_view needle) const noexcept {
  return searchedTitle().contains(needle);
}

bool ManagerNote::lowerPlainContains(std::string_view needle) const noexcept {
  return searchedPlain().contains(needle);
}

// The document is not compared: a change to the text alone is noticed through `revision` or
// `updatedAt`.
bool ManagerNote::sameVersion(const LocalNote& note) const noexcept {
  return record_->revision == note.revision() && record_->updatedAt == note.updatedAt() &&
         record_->id == note.id() && record_->title == note.title();
}

ManagerNoteMaker::ManagerNoteMaker(const std::vector<ManagerNote>* previous) {
  if (!previous) return;
  held_.reserve(previous->size());
  // Keeps pointers into `previous`, which must outlive this maker unchanged. Of two entries with
  // the same id the first stays.
  for (const ManagerNote& note : *previous) held_.emplace(note.id(), &note);
}

ManagerNote ManagerNoteMaker::operator()(const LocalNote& note) const {
  const auto found = held_.find(note.id());
  if (found != held_.end() && found->second->sameVersion(note)) return *found->second;
  return ManagerNote(note);
}

std::vector<ManagerNote> managerNotesFor(const std::vector<LocalNote>& notes, const std::vector<ManagerNote>* previous) {
  const ManagerNoteMaker entryOf(previous);
  // Working out the texts is most of a large listing's making: the notes
  // are shared out among a few threads, each taking the next not yet taken.
  std::vector<std::optional<ManagerNote>> made(notes.size());
  // Each index is handed out once, so no two threads write the same slot of `made` and it needs no
  // lock.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failureLock;
  std::exception_ptr failure;
  auto make = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1);
      if (i >= notes.size()) return;
      try {
        made[i].emplace(entryOf(notes[i]));
      } catch (...) {
        // An exception leaving a helper thread would end the program, so the first one is kept and
        // rethrown after the joins.
        const std::lock_guard<std::mutex> locked(failureLock);
        if (!failure) failure = std::current_exception();
        failed.store(true);
      }
    }
  };
  // `hardware_concurrency` may return 0, which the clamp raises to 1.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kThreads);
  std::vector<std::thread> helpers;
  helpers.reserve(threads);
  // The calling thread counts as the first. With four threads allowed, 64 notes start no helper,
  // 65 start one and 200 start three (3 * 64 = 192 < 200).
  for (unsigned t = 1; t < threads && t * kNotesPerThread < notes.size(); ++t) {
    try {
      helpers.emplace_back(make);
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work
    }
  }
  make();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
  std::vector<ManagerNote> out;
  out.reserve(notes.size());
  // Without a failure each slot has been filled, so the dereference is valid.
  for (std::optional<ManagerNote>& note : made) out.push_back(std::move(*note));
  return out;
}

}  // namespace corvadel::manager

// What the Manager holds of one stored note: its header and the texts its
// lists show and search. The document stays in the store: an action that
// needs it (open, copy, export, print, a draft's comparison) loads that one
// note through the worker. A store of 15,000 notes held as full documents
// would cost the Manager several times the memory of their texts.
//
// Immutable; copies share one record, so a copy is a pointer. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/manager/shared_text.h"
#include "core/document/local_note.h"

namespace corvadel::manager {

class ManagerNote {
 public:
  // Works out the texts of `note` (costly for a long note).
  ManagerNote(const LocalNote& note);  // NOLINT: a stored note is listed as one

  const std::string& id() const noexcept { return record_->id; }
  const std::string& title() const noexcept { return record_->title; }
  std::int64_t revision() const noexcept { return record_->revision; }
  std::optional<std::int64_t> updatedAt() const noexcept { return record_->updatedAt; }
  // The document as plain text: the blocks' text joined by line feeds. Its
  // copies share this entry's buffer.
  SharedText plainText() const { return shared(record_->plain); }
  // The id and title, sharing this entry's buffers likewise.
  SharedText sharedId() const { return shared(record_->id); }
  SharedText sharedTitle() const { return shared(record_->title); }
  // The title and plain text through managerLowercase. Most texts
  // lower-case by A–Z alone and are searched as they stand: only the others
  // hold a lower-cased copy, so the texts are not held twice.
  std::string lowerTitle() const;
  std::string lowerPlain() const;
  // Whether lowerTitle() or lowerPlain() contains `needle`, lower-cased already.
  bool lowerTitleContains(std::string_view needle) const noexcept;
  bool lowerPlainContains(std::string_view needle) const noexcept;
  // What those read: the lower-cased copy, or the text itself to be
  // searched with A–Z lower-cased (`foldAscii`).
  struct SearchedText {
    std::string_view text;
    bool foldAscii = false;
    bool contains(std::string_view needle) const noexcept;
  };
  SearchedText searchedTitle() const noexcept;
  SearchedText searchedPlain() const noexcept;
  // False when some byte of `needle` is nowhere in lowerPlain(), so it cannot
  // contain it; a search rules most notes out thus without reading them.
  // A bit for each byte value that occurs in lowerPlain().
  const std::array<std::uint64_t, 4>& lowerPlainBytes() const noexcept { return record_->plainBytes; }
  bool lowerPlainMayContain(std::string_view needle) const noexcept {
    for (const unsigned char byte : needle) {
      if (!(record_->plainBytes[byte >> 6] >> (byte & 63) & 1)) return false;
    }
    return true;
  }

  // Whether `note` is the version this was made from: same id, revision,
  // save time and title.
  bool sameVersion(const LocalNote& note) const noexcept;
  // Whether both share one record (one was copied from the other).
  bool sharesRecordWith(const ManagerNote& other) const noexcept { return record_ == other.record_; }

 private:
  // The texts are held in the record itself: 15,000 notes' texts each in an
  // allocation of its own cost megabytes of headers and counts.
  struct Record {
    std::string id;
    std::string title;
    std::int64_t revision = 0;
    std::optional<std::int64_t> updatedAt;
    std::string plain;
    // The lower-cased title and plain text where they lower-case beyond
    // A–Z (empty where one does not); none for most notes.
    struct Lowered {
      std::string title;
      std::string plain;
    };
    std::unique_ptr<const Lowered> lowered;
    std::array<std::uint64_t, 4> plainBytes{};  // a bit for each byte value in lowerPlain
  };
  SharedText shared(const std::string& text) const {
    return SharedText(std::shared_ptr<const std::string>(record_, &text));
  }
  std::shared_ptr<const Record> record_;
};

// Makes the Manager's entry of one note, taking over the entry of `previous`
// for a note whose version is unchanged. Any thread, several at once, while
// `previous` lives.
class ManagerNoteMaker {
 public:
  explicit ManagerNoteMaker(const std::vector<ManagerNote>* previous = nullptr);
  ManagerNote operator()(const LocalNote& note) const;

 private:
  std::unordered_map<std::string_view, const ManagerNote*> held_;
};

// `notes` as the Manager holds them, in their order, taking over the entry of
// `previous` for every note whose version is unchanged. Costly for a large
// store: run it off the main thread.
std::vector<ManagerNote> managerNotesFor(const std::vector<LocalNote>& notes,
                                         const std::vector<ManagerNote>* previous = nullptr);

}  // namespace corvadel::manager

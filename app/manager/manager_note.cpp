#include "app/manager/manager_note.h"

#include <string_view>
#include <unordered_map>

#include "app/editor/editable_text.h"
#include "app/manager/manager_text.h"

namespace corvadel::manager {

namespace {

// The lower-cased form of `text`, sharing its buffer when nothing changes.
SharedText lowered(const SharedText& text) {
  std::string lower = managerLowercase(text.str());
  return lower == text.str() ? text : SharedText(std::move(lower));
}

}  // namespace

ManagerNote::ManagerNote(const LocalNote& note) {
  auto record = std::make_shared<Record>();
  record->id = note.id();
  record->title = SharedText(note.title());
  record->revision = note.revision();
  record->updatedAt = note.updatedAt();
  record->plain = SharedText(app::plainText(note.document()));
  record->lowerTitle = lowered(record->title);
  record->lowerPlain = lowered(record->plain);
  for (const unsigned char byte : record->lowerPlain.str()) record->plainBytes[byte >> 6] |= 1ULL << (byte & 63);
  record_ = std::move(record);
}

bool ManagerNote::sameVersion(const LocalNote& note) const noexcept {
  return record_->revision == note.revision() && record_->updatedAt == note.updatedAt() &&
         record_->id == note.id() && record_->title.str() == note.title();
}

std::vector<ManagerNote> managerNotesFor(const std::vector<LocalNote>& notes, const std::vector<ManagerNote>* previous) {
  std::unordered_map<std::string_view, const ManagerNote*> held;
  if (previous) {
    held.reserve(previous->size());
    for (const ManagerNote& note : *previous) held.emplace(note.id(), &note);
  }
  std::vector<ManagerNote> out;
  out.reserve(notes.size());
  for (const LocalNote& note : notes) {
    const auto found = held.find(note.id());
    if (found != held.end() && found->second->sameVersion(note)) {
      out.push_back(*found->second);
    } else {
      out.emplace_back(note);
    }
  }
  return out;
}

}  // namespace corvadel::manager

/*
 * Turns the memo windows on screen into the rows of the tray menu. A label comes from
 * trayLabelFor, sortedTrayEntries puts the entries in order, and trayMenuItems sets them between
 * the fixed rows as given, so sorting has to come first. traySignature flattens the same entries
 * into one string to compare with an earlier one. The functions keep no state; QuickCapturePace
 * remembers the last accepted capture.
 */
#include "app/manager/manager_tray_menu.h"

#include <algorithm>

#include "app/manager/manager_text.h"
#include "core/support/utf16.h"

namespace corvadel::manager {

// Headings and placeholders are ordinary rows with action none, which is what disables them.
// Entries start at index 4, after two commands, a separator and the heading.
std::vector<TrayMenuItem> trayMenuItems(const std::vector<TrayEntry>& entries, bool canCreate) {
  std::vector<TrayMenuItem> items;
  auto add = [&items](std::string label, TrayAction action, std::string noteId = {}) {
    items.push_back({false, std::move(label), action, std::move(noteId)});
  };
  auto separator = [&items] { items.push_back({true, {}, TrayAction::none, {}}); };
  add("New memo", canCreate ? TrayAction::newMemo : TrayAction::none);
  add("Open manager", TrayAction::showManager);
  separator();
  if (entries.empty()) {
    add("No notes on screen", TrayAction::none);
  } else {
    add("On screen", TrayAction::none);
    for (const TrayEntry& entry : entries) add("   " + entry.label, TrayAction::bringToFront, entry.noteId);
  }
  separator();
  add("Hide all", TrayAction::hideAll);
  add("Gather all", TrayAction::gatherAll);
  add("Settings", TrayAction::settings);
  separator();
  add("Quit Corvadel", TrayAction::quit);
  return items;
}

std::string trayLabelFor(const std::vector<ManagerNote>& notes, const std::string& noteId) {
  const auto found = std::find_if(notes.begin(), notes.end(), [&](const ManagerNote& n) { return n.id() == noteId; });
  std::string label;
  if (found == notes.end()) {
    label = "New memo";
  } else {
    label = text::trim(found->title());
    if (label.empty()) {
      // Trimming the whole text before cutting at the newline skips leading blank lines: "\n
      // first words  \nmore" gives "first words". The second trim drops the spaces left before the
      // newline.
      const std::string plain = text::trim(found->plainText().str());
      label = text::trim(plain.substr(0, plain.find('\n')));
      if (label.empty()) label = "Untitled memo";
    }
  }
  if (text::utf16Length(label) <= kTrayLabelUnits) return label;
  // The ellipsis is one UTF-16 unit, so 39 + 1 stays within the limit of 40.
  return text::utf16Prefix(label, kTrayLabelUnits - 1) + "…";
}

std::vector<TrayEntry> sortedTrayEntries(std::vector<TrayEntry> entries) {
  std::vector<std::pair<std::u32string, TrayEntry>> keyed;
  keyed.reserve(entries.size());
  // std::move is only a cast here; the entry is moved inside emplace_back, after its label has
  // been read for the key.
  for (TrayEntry& entry : entries) keyed.emplace_back(lowercaseCodePoints(entry.label), std::move(entry));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TrayEntry> sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, entry] : keyed) sorted.push_back(std::move(entry));
  return sorted;
}

// Order counts: the same entries in another order give another signature. The string holds NUL
// bytes, so compare it as a std::string, not through c_str().
std::string traySignature(const std::vector<TrayEntry>& entries) {
  std::string signature;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) signature += '\x01';
    signature += entries[i].noteId;
    signature += '\0';
    signature += entries[i].label;
  }
  return signature;
}

// A refused capture leaves last_ alone, so a steady burst cannot postpone the next acceptance. A
// time earlier than the last also gives a difference below the gap and is refused.
bool QuickCapturePace::accept(std::int64_t nowMicros) {
  if (last_ && nowMicros - *last_ < kGapMicros) return false;
  last_ = nowMicros;
  return true;
}

}  // namespace corvadel::manager

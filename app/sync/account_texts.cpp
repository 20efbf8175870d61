/*
 * Builds the account section's texts from plain values, with no state kept between calls. Sizes go
 * through integer arithmetic and std::to_string, and absent dates become "unknown", so the same
 * input gives the same text in a given time zone.
 */
#include "app/sync/account_texts.h"

#include <optional>

#include "core/support/errors.h"
#include "core/support/medium_date.h"

namespace corvadel::app {
namespace {

constexpr std::int64_t kKilo = 1024;
constexpr std::int64_t kMega = 1024 * 1024;

// `bytes / unit` with one decimal, rounded half up, in integers so that no
// locale and no binary fraction can change a digit.
std::string withOneDecimal(std::int64_t bytes, std::int64_t unit) {
  // Adding half a unit before the division rounds half up. For 1280 bytes in KB: (12800 + 512) /
  // 1024 = 13 tenths, which prints as "1.3".
  const std::int64_t tenths = (bytes * 10 + unit / 2) / unit;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string dateOrUnknown(const std::optional<std::int64_t>& micros) {
  return micros ? formatMediumDate(*micros) : "unknown";
}

}  // namespace

std::string formatStorageSize(std::int64_t bytes) {
  if (bytes < kKilo) return std::to_string(bytes) + " B";
  // The unit is chosen before rounding, so 1,048,575 bytes come to 10240 tenths and print as
  // "1024.0 KB", not "1.0 MB".
  if (bytes < kMega) return withOneDecimal(bytes, kKilo) + " KB";
  return withOneDecimal(bytes, kMega) + " MB";
}

std::string storageSummaryText(const LocalStorageSummary& s) {
  const std::int64_t notes = s.activeNotes + s.archivedNotes + s.trashedNotes;
  std::string text = std::to_string(notes) + " notes (" + std::to_string(s.activeNotes) +
                     " active, " + std::to_string(s.archivedNotes) + " archived, " +
                     std::to_string(s.trashedNotes) + " in Trash) \u00B7 " +
                     std::to_string(s.taskCount) + " tasks\n";
  text += std::to_string(s.attachmentCount) + " attached files, " +
          formatStorageSize(s.attachmentBytes) + " \u00B7 database " +
          formatStorageSize(s.databaseBytes) + "\n";
  text += s.pendingChanges == 0
              ? std::string("Everything is uploaded.")
              : std::to_string(s.pendingChanges) + " changes waiting to upload.";
  return text;
}

std::string deviceTitle(const sync::SyncDevice& device) {
  return device.current ? device.deviceName + " (this device)" : device.deviceName;
}

std::string deviceSubtitle(const sync::SyncDevice& device) {
  std::string text = "Signed in " + dateOrUnknown(device.signedInAt) + " \u00B7 last active " +
                     dateOrUnknown(device.lastSeenAt);
  // Compares with false on purpose: an empty optional is not equal to false, whereas a plain
  // negation would add the note for unknown devices too.
  if (device.supportsDeleteForever == false) {
    text += "\nNeeds an update before memos can be deleted forever";
  }
  return text;
}

std::string printedFailure(std::exception_ptr failure) {
  try {
    // Needs a non-null pointer; rethrowing a null one is undefined.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return printedText(e);
  } catch (...) {
    return "Unknown failure";
  }
}

}  // namespace corvadel::app

// Steps that several journeys take through the program's fixed layouts: the
// Manager's window at its start size, the first-run screen, the welcome memo,
// another program's clipboard offer and a question window's confirming
// button. Window-relative points are where these draw their controls in
// their fixed window sizes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "testing/e2e/journey_fixture.h"

namespace corvadel::e2e {

inline constexpr const char* kWelcomeTitle = "Welcome to Corvadel";

// The welcome memo's checklist boxes, one line apart, and the end of its last line.
inline constexpr int kCheckboxX = 24;
inline constexpr int kFirstCheckboxY = 59;
inline constexpr int kLinePitch = 20;
inline constexpr int kLastLineEndX = 200;

// The Manager's search field and, while a search is on, a point inside its
// first and second grid cards (with no notices above the shell).
inline constexpr int kSearchX = 680, kSearchY = 111;
inline constexpr int kFirstCardX = 470, kCardY = 260, kSecondCardX = 680;

struct FirstRunWindows {
  unsigned long manager = 0;
  unsigned long welcome = 0;
};

// The welcome note once the store holds it.
std::optional<StoredNote> welcomeNote(const StoreReader& store);
// The first stored note with that title.
std::optional<StoredNote> noteTitled(const StoreReader& store, const std::string& title);
// The first run of the note's text that contains `text`.
std::optional<NoteRun> runWithText(const StoredNote& stored, const std::string& text);

class JourneySteps : public CorvadelJourney {
 protected:
  // The Manager's window once the window manager has given it its size, so
  // that it is laid out as the points expect (0 when it did not show).
  unsigned long managerWindow(CorvadelRun& run);

  // Walks the three steps of the first-run screen and creates the welcome
  // memo; answers the Manager and the welcome memo's windows.
  FirstRunWindows passFirstRun(CorvadelRun& run, bool pictures = false);

  // Passes the first run and, once the welcome memo has settled, puts the
  // caret on a new checklist line at its end; answers its window (0 when
  // there is none).
  unsigned long atANewWelcomeLine(CorvadelRun& run);

  // Offers `content` on the clipboard as `type` from another program while
  // `paste` runs.
  void offerWhile(const std::string& type, const std::string& content, const std::function<void()>& paste);

  // Waits for the question window whose title begins with `title` and
  // answers it with its confirming button, the last one at its bottom right.
  void confirm(const std::string& title, const std::string& pictureName);

 private:
  int offers_ = 0;
};

}  // namespace corvadel::e2e

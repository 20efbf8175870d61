/*
 * Holds the first-run state as an immutable-style value, converts it to and from JSON, and stores
 * it in one file. Loading goes from file text through strict parsing to fromJson, which checks the
 * shape before it returns a state; saving runs toJson and writes the compact text. The file store
 * wraps both synchronous halves in background tasks. Enum names serve as the stored vocabulary, so
 * renaming one changes what existing files mean.
 */
#include "app/onboarding/onboarding_state.h"

#include <algorithm>

#include "app/settings/settings_file.h"
#include "core/support/async.h"
#include "core/support/errors.h"

namespace corvadel::onboarding {

namespace {

constexpr const char* kInvalidState = "Invalid onboarding state";
constexpr const char* kInvalidTips = "Invalid onboarding tips";

// Returns a pointer into `object`, valid only while that object lives unchanged. A missing key
// gives nullptr, but a key holding JSON null gives a pointer to that null, so callers test the two
// separately.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

const std::vector<WelcomeEvent>& allWelcomeEvents() {
  // welcomeEventByName searches this list, so an enumerator left out here could not be found by
  // its name.
  static const std::vector<WelcomeEvent> all{WelcomeEvent::textSelected, WelcomeEvent::memoResized,
                                             WelcomeEvent::contextMenuOpened, WelcomeEvent::shortcutUsed};
  return all;
}

std::string_view welcomeEventName(WelcomeEvent event) {
  switch (event) {
    case WelcomeEvent::textSelected: return "textSelected";
    case WelcomeEvent::memoResized: return "memoResized";
    case WelcomeEvent::contextMenuOpened: return "contextMenuOpened";
    case WelcomeEvent::shortcutUsed: return "shortcutUsed";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "textSelected";
}

std::optional<WelcomeEvent> welcomeEventByName(std::string_view name) {
  for (WelcomeEvent e : allWelcomeEvents()) {
    // The comparison is exact and case-sensitive: "TextSelected" finds nothing.
    if (welcomeEventName(e) == name) return e;
  }
  return std::nullopt;
}

std::string_view welcomeEventLabel(WelcomeEvent event) {
  switch (event) {
    case WelcomeEvent::textSelected: return "Select text in a memo";
    case WelcomeEvent::memoResized: return "Resize a memo";
    case WelcomeEvent::contextMenuOpened: return "Open a memo menu";
    case WelcomeEvent::shortcutUsed: return "Use Ctrl+Shift+N";
  }
  return "";
}

std::string welcomeBlockId(WelcomeEvent event) { return "welcome-" + std::string(welcomeEventName(event)); }

const std::vector<OnboardingTip>& allOnboardingTips() {
  // This is also the search list of onboardingTipByName; a tip missing here would be dropped when
  // a file is read.
  static const std::vector<OnboardingTip> all{OnboardingTip::formatting, OnboardingTip::status,
                                              OnboardingTip::listView};
  return all;
}

std::string_view onboardingTipName(OnboardingTip tip) {
  switch (tip) {
    case OnboardingTip::formatting: return "formatting";
    case OnboardingTip::status: return "status";
    case OnboardingTip::listView: return "listView";
  }
  return "formatting";
}

std::optional<OnboardingTip> onboardingTipByName(std::string_view name) {
  for (OnboardingTip t : allOnboardingTips()) {
    if (onboardingTipName(t) == name) return t;
  }
  return std::nullopt;
}

std::string_view onboardingTipTitle(OnboardingTip tip) {
  switch (tip) {
    case OnboardingTip::formatting: return "Select text to format it";
    case OnboardingTip::status: return "Memo status shows what is saved";
    case OnboardingTip::listView: return "List view helps with larger collections";
  }
  return "";
}

std::string_view onboardingTipBody(OnboardingTip tip) {
  switch (tip) {
    case OnboardingTip::formatting: return "The formatting menu can add bold, italic, underline, and links.";
    case OnboardingTip::status:
      return "A colored status needs your attention. Open its details to see what happened.";
    case OnboardingTip::listView: return "Switch between Grid and List in the Manager at any time.";
  }
  return "";
}

OnboardingState OnboardingState::copyWith(const Changes& c) const {
  OnboardingState s = *this;
  // The test is for presence, not truth: a present `false` or a present empty set overwrites the
  // old value.
  if (c.setupComplete) s.setupComplete_ = *c.setupComplete;
  if (c.welcomeId) s.welcomeId_ = *c.welcomeId;
  if (c.dismissedTips) s.dismissedTips_ = *c.dismissedTips;
  return s;
}

OnboardingState OnboardingState::fromJson(const Json& json) {
  if (!json.is_object()) throw FormatError(kInvalidState);
  const Json* version = member(json, "version");
  // Comparing as a double accepts both 1 and 1.0, while the text "1" fails the number check.
  if (!version || !version->is_number() || version->get<double>() != 1.0) throw FormatError(kInvalidState);
  const Json* setup = member(json, "setupComplete");
  if (!setup || !setup->is_boolean()) throw FormatError(kInvalidState);

  OnboardingState s;
  s.setupComplete_ = setup->get<bool>();
  // An absent key and an explicit null both leave the id unset; another non-text value is an
  // error.
  if (const Json* id = member(json, "welcomeId"); id && !id->is_null()) {
    if (!id->is_string()) throw FormatError(kInvalidState);
    s.welcomeId_ = id->get<std::string>();
  }
  const Json* tips = member(json, "dismissedTips");
  if (!tips || !tips->is_array()) throw FormatError(kInvalidState);
  // Checking the types first means get_ref below meets only text, and a bad element raises
  // FormatError even after valid names.
  for (const Json& name : *tips) {
    if (!name.is_string()) throw FormatError(kInvalidTips);
  }
  for (const Json& name : *tips) {
    // ["listView","listView","rose"] ends as one listView: the set absorbs the repeat and the
    // unknown name is skipped. Saving that state later writes the file without "rose".
    if (auto tip = onboardingTipByName(name.get_ref<const std::string&>())) s.dismissedTips_.insert(*tip);
  }
  return s;
}

Json OnboardingState::toJson() const {
  std::vector<std::string> names;
  for (OnboardingTip tip : dismissedTips_) names.emplace_back(onboardingTipName(tip));
  // The set iterates in enum order (formatting, status, listView); sorting by text gives
  // formatting, listView, status, so the output does not depend on how the enum is ordered.
  std::sort(names.begin(), names.end());
  Json j = Json::object();
  j["version"] = 1;
  j["setupComplete"] = setupComplete_;
  // Both branches are wrapped in Json because the conditional operator needs a common type.
  j["welcomeId"] = welcomeId_ ? Json(*welcomeId_) : Json(nullptr);
  j["dismissedTips"] = names;
  return j;
}

std::filesystem::path onboardingFileBeside(const std::filesystem::path& databaseFile) {
  // "/d/notes.db" gives "/d/onboarding.json"; a bare file name has an empty parent and gives a
  // relative path.
  return databaseFile.parent_path() / "onboarding.json";
}

OnboardingState readOnboardingFile(const std::filesystem::path& path) {
  std::optional<std::string> text = settings::readSettingsFile(path);
  // Only a missing file counts as a first start. Damaged content must raise instead, or a later
  // save would overwrite it with defaults.
  if (!text) return OnboardingState();
  return OnboardingState::fromJson(parseJsonStrict(*text, kInvalidState));
}

void writeOnboardingFile(const std::filesystem::path& path, const OnboardingState& state) {
  settings::writeSettingsFile(path, writeCompact(state.toJson()));
}

Task<OnboardingState> FileOnboardingStore::load() {
  // The closure copies the path, so the background thread does not reach into the store.
  auto read = [path = path_] { return readOnboardingFile(path); };
  co_return co_await runOnThread(executor_, std::move(read));
}

Task<void> FileOnboardingStore::save(OnboardingState state) {
  // The state moves into the closure, which keeps it alive until the write has finished.
  auto write = [path = path_, state = std::move(state)] { writeOnboardingFile(path, state); };
  co_await runOnThread(executor_, std::move(write));
}

}  // namespace corvadel::onboarding

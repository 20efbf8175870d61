// First-run state ("onboarding.json" beside the note database): whether setup
// is complete, which note is the welcome memo and which one-time tips were
// dismissed; and the two vocabularies that cross files and windows by name.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/executor.h"
#include "core/support/json.h"
#include "core/support/task.h"

namespace corvadel::onboarding {

// The four things the welcome memo's checklist asks the user to try, in checklist order.
enum class WelcomeEvent { textSelected, memoResized, contextMenuOpened, shortcutUsed };
const std::vector<WelcomeEvent>& allWelcomeEvents();
std::string_view welcomeEventName(WelcomeEvent event);  // "textSelected", ...
std::optional<WelcomeEvent> welcomeEventByName(std::string_view name);
std::string_view welcomeEventLabel(WelcomeEvent event);  // "Select text in a memo", ...
// "welcome-" and the event's name: the id of its checklist block.
std::string welcomeBlockId(WelcomeEvent event);

// The one-time banners of the Manager.
enum class OnboardingTip { formatting, status, listView };
const std::vector<OnboardingTip>& allOnboardingTips();
std::string_view onboardingTipName(OnboardingTip tip);  // "formatting", "status", "listView"
std::optional<OnboardingTip> onboardingTipByName(std::string_view name);
std::string_view onboardingTipTitle(OnboardingTip tip);
std::string_view onboardingTipBody(OnboardingTip tip);

class OnboardingState {
 public:
  // Every field absent keeps the current value, so a welcome id cannot be removed.
  struct Changes {
    std::optional<bool> setupComplete{};
    std::optional<std::string> welcomeId{};
    std::optional<std::set<OnboardingTip>> dismissedTips{};
  };

  // The first start: setup not complete, no welcome memo, no dismissed tips.
  OnboardingState() = default;

  bool setupComplete() const noexcept { return setupComplete_; }
  const std::optional<std::string>& welcomeId() const noexcept { return welcomeId_; }
  const std::set<OnboardingTip>& dismissedTips() const noexcept { return dismissedTips_; }

  OnboardingState copyWith(const Changes& changes) const;

  // Raises FormatError "Invalid onboarding state" (not an object, version not 1,
  // setupComplete not a boolean, welcomeId neither text nor null, dismissedTips not an
  // array) or "Invalid onboarding tips" (an element that is not text). Unknown tip names
  // are dropped, repeated ones count once.
  static OnboardingState fromJson(const Json& json);
  // "version", "setupComplete", "welcomeId" (null when absent), "dismissedTips" sorted.
  Json toJson() const;

  bool operator==(const OnboardingState&) const = default;

 private:
  bool setupComplete_ = false;
  std::optional<std::string> welcomeId_;
  std::set<OnboardingTip> dismissedTips_;
};

// "onboarding.json" in the folder of the database file.
std::filesystem::path onboardingFileBeside(const std::filesystem::path& databaseFile);

// Synchronous halves of the store; run them off the main thread.
// A missing file gives the default state. Every other failure raises: FormatError for
// malformed JSON or an invalid state, std::filesystem::filesystem_error for a file that
// cannot be read or is not UTF-8. Reading never rewrites the file.
OnboardingState readOnboardingFile(const std::filesystem::path& path);
// Compact JSON, replacing the file in one step; on failure the old file stays intact.
void writeOnboardingFile(const std::filesystem::path& path, const OnboardingState& state);

// Where the state is kept. Called on the window's main thread; the file work runs
// elsewhere. Only the Manager saves, one save at a time.
class OnboardingStore {
 public:
  virtual ~OnboardingStore() = default;
  virtual Task<OnboardingState> load() = 0;
  virtual Task<void> save(OnboardingState state) = 0;
};

// The store over one file. Each operation runs on a background thread and resumes
// on `executor`; the store and the executor must outlive the tasks they hand out.
class FileOnboardingStore final : public OnboardingStore {
 public:
  FileOnboardingStore(std::filesystem::path path, Executor& executor)
      : path_(std::move(path)), executor_(executor) {}

  const std::filesystem::path& path() const noexcept { return path_; }

  // As readOnboardingFile: every failure reaches the caller.
  Task<OnboardingState> load() override;
  // As writeOnboardingFile.
  Task<void> save(OnboardingState state) override;

 private:
  std::filesystem::path path_;
  Executor& executor_;
};

}  // namespace corvadel::onboarding

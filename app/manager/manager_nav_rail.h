// The left column of a wide Manager window: New memo, the six sections with
// their counts, the boards, the tags, and at its foot Settings and the
// program's version. Holds no state: it shows its inputs and reports every
// tap through a callback. Main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/manager/live_manager_adapter.h"
#include "app/manager/manager_view_model.h"
#include "app/manager/manager_widgets.h"
#include "app/memo/memo_card_parts.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::manager {

inline constexpr int kDefaultSidebarWidth = 350;
inline constexpr const char* kAppVersionLabel = "v0.1.48 \u00B7 Build 68";

// "All notes", "Reminders", … in the order of the sections.
const std::string& sectionTitle(ManagerSection section);
// "allNotes", "reminders", …
const std::string& sectionName(ManagerSection section);
// The section's number in `counts`.
int sectionCount(const ManagerSectionCounts& counts, ManagerSection section);
// A managed, shown icon of `size` logical pixels in `color`.
memo::MemoIcon& makeTintedIcon(const std::string& name, int size, const theme::Color& color);
inline constexpr ManagerSection kSections[] = {ManagerSection::allNotes,    ManagerSection::reminders,
                                               ManagerSection::tasks,       ManagerSection::attachments,
                                               ManagerSection::archive,     ManagerSection::trash};

struct ManagerNavRailParams {
  ManagerSection section = ManagerSection::allNotes;
  ManagerSectionCounts counts;
  std::function<void(ManagerSection)> onSection;
  std::function<void()> onNewMemo;
  std::optional<int> sidebarWidth;
  std::function<void()> onOpenSettings;
  LabelCounts boardCounts;
  std::optional<std::string> boardFilter;
  std::function<void(std::optional<std::string>)> onBoardFilter;
  std::function<void()> onCreateBoard;
  LabelCounts tagCounts;
  std::optional<std::string> tagFilter;
  std::function<void(std::optional<std::string>)> onTagFilter;
};

// A tap on the current filter clears it; any other tap sets that one.
std::optional<std::string> toggledFilter(const std::optional<std::string>& current, const std::string& tapped);

// A painted, focusable control read by accessibility tools as one button:
// rows of the rail, chips and segments of the Manager's header. Runs its tap
// on a primary click and on Enter or Space.
class TapBox : public memo::PaintedBox {
 public:
  TapBox(std::function<void()> onTap, std::optional<theme::Color> hoverFill);

  // The fill shown while the pointer is not over it.
  void setRestingFill(std::optional<theme::Color> fill);

 protected:
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;

 private:
  std::function<void()> onTap_;
  std::optional<theme::Color> hoverFill_;
  std::optional<theme::Color> restingFill_;
};

class ManagerNavRail : public memo::PaintedBox {
 public:
  ManagerNavRail(const theme::MemoTokens& tokens, double textScale, ManagerNavRailParams params);
  ManagerNavRail(const ManagerNavRail&) = delete;
  ManagerNavRail& operator=(const ManagerNavRail&) = delete;

  int width() const noexcept { return params_.sidebarWidth.value_or(kDefaultSidebarWidth); }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  ManagerNavRailParams params_;
};

}  // namespace corvadel::manager

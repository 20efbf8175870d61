/*
 * Builds the Manager's window content once, then brings it into line with the controller and the
 * screen state as they change. Signals from both, and changes of size that matter to the layout,
 * lead to update(), which chooses between first-run setup and the page and then between loading,
 * error and ready. In the ready state it takes fresh parameters for the title bar, notices and
 * shell. The pill and the notices remember what they last showed and are rebuilt when that
 * differs. User actions leave through the seams, the state or the controller's coroutines.
 */
#include "app/manager/manager_screen.h"

#include <algorithm>

#include "app/manager/manager_nav_rail.h"
#include "app/manager/manager_widgets.h"
#include "app/memo/memo_card_parts.h"
#include "app/onboarding/tip_banner.h"

namespace corvadel::manager {
namespace {

constexpr int kTitleBarHeight = 40;
constexpr int kPillMaxWidth = 260;
// Part of the window's height the notices may take before they scroll; updateNotices() applies it.
constexpr double kNoticesHeightShare = 0.3;

void removeAll(Gtk::Container& box) {
  // Every child here is managed; deleting one takes it out of the box.
  for (Gtk::Widget* child : box.get_children()) delete child;
}

// Two lines: a semi-bold title above a secondary subtitle.
Gtk::Box& titledRow(const ManagerNoticeRow& row, const theme::MemoTokens& t, double scale) {
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  Gtk::Label& title = makeLabel(row.title, t.type.label, t.colors.text, scale);
  title.set_xalign(0);
  oneLine(title);
  Gtk::Label& subtitle = makeLabel(row.subtitle, t.type.caption, t.colors.textSecondary, scale);
  subtitle.set_xalign(0);
  oneLine(subtitle);
  texts->pack_start(title, Gtk::PACK_SHRINK);
  texts->pack_start(subtitle, Gtk::PACK_SHRINK);
  return *texts;
}

}  // namespace

class ManagerScreen::WidthCap : public WidthCapBox {
  using WidthCapBox::WidthCapBox;
};

// The bordered card of notices: the 3 px bar with its icon, the items
// scrolling in at most 30 % of the window's height, and Dismiss.
struct ManagerScreen::Notices {
  memo::PaintedBox card{false};
  Gtk::Box row{Gtk::ORIENTATION_HORIZONTAL, 0};
  memo::PaintedBox bar{false};
  memo::MemoIcon icon{"dialog-information-symbolic", 16, 28};
  Gtk::ScrolledWindow scroll;
  Gtk::Box items{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box end{Gtk::ORIENTATION_VERTICAL, 0};
  // Managed by `end`, so this is just a pointer for showing and hiding it.
  Gtk::Button* dismiss = nullptr;
  // This and the next two fields hold what the items were last built from. They are empty at
  // first, so the first update builds.
  std::optional<ManagerNotices> shown;
  std::optional<std::string> shownBusy;
  std::optional<onboarding::OnboardingTip> shownTip;
  // Owned here and not by the box, so one banner can outlive a rebuild of the items.
  std::unique_ptr<onboarding::OnboardingTipBanner> tip;
};

// Makes the whole widget tree before connecting to the controller and the state, so no change
// signal can reach a half-built screen. The closing update() fills in the data.
ManagerScreen::ManagerScreen(ManagerScreenState& state, Executor& executor, const theme::MemoTokens& tokens,
                             double textScale, ManagerScreenParams params)
    : state_(state),
      home_(state.home()),
      executor_(executor),
      tokens_(tokens),
      textScale_(textScale),
      params_(std::move(params)),
      search_(Gtk::EntryBuffer::create()) {
  set_name("manager-screen");
  const theme::MemoTokens& t = tokens_;

  // Title bar.
  titleBar_ = std::make_unique<memo::PaintedBox>(false);
  titleBar_->set_name("manager-title-bar");
  titleBar_->setFill(t.colors.surface);
  titleBar_->setBorder(memo::BorderWidths{0, 0, 1, 0}, t.colors.outline);
  titleBar_->set_size_request(-1, kTitleBarHeight);
  titleText_.set_text("Corvadel");
  theme::TextStyle semiBold = t.type.label;
  semiBold.weight = 600;
  memo::styleLabel(titleText_, semiBold, t.colors.text, textScale_);
  title_.set_name("manager-title");
  title_.pack_start(icon_, Gtk::PACK_SHRINK);
  title_.pack_start(titleText_, Gtk::PACK_SHRINK);
  title_.set_margin_start(16);
  title_.set_valign(Gtk::ALIGN_CENTER);
  titleRow_.pack_start(title_, Gtk::PACK_SHRINK);
  pillSlot_ = std::make_unique<WidthCap>(kPillMaxWidth);
  pillSlot_->set_valign(Gtk::ALIGN_CENTER);
  pillSlot_->set_margin_end(8);
  // Packed from the end, the pill stands rightmost with the gear to its left. updateTitleBar()
  // does not show both: the gear belongs to the compact layout, the pill to the wide one.
  titleRow_.pack_end(*pillSlot_, Gtk::PACK_SHRINK);
  gear_ = &makeIconButton("emblem-system-symbolic", 18, t.colors.textSecondary, "Settings", t, [this] {
    // Looked up at the click, and tested because calling an empty std::function throws.
    if (state_.seams().openSettings) state_.seams().openSettings();
  });
  gear_->set_name("manager-open-settings");
  gear_->set_valign(Gtk::ALIGN_CENTER);
  gear_->set_margin_end(8);
  titleRow_.pack_end(*gear_, Gtk::PACK_SHRINK);
  titleBar_->add(titleRow_);
  column_.pack_start(*titleBar_, Gtk::PACK_SHRINK);

  // Body: progress, error, or the ready column.
  spinner_.set_name("manager-loading");
  spinner_.set_size_request(32, 32);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  spinner_.property_margin() = 24;
  // "loading", "error" and "ready" are the names update() selects by and shownBody() returns.
  body_.add(spinner_, "loading");

  errorText_.set_name("manager-load-error");
  errorText_.set_line_wrap(true);
  errorText_.set_max_width_chars(60);
  errorText_.set_justify(Gtk::JUSTIFY_CENTER);
  memo::styleLabel(errorText_, t.type.body, t.colors.text, textScale_);
  retry_.set_name("manager-retry");
  styleButton(retry_, ButtonLook::filled, t, textScale_);
  retry_.set_halign(Gtk::ALIGN_CENTER);
  retry_.set_margin_top(12);
  recover_.set_name("manager-recover");
  styleButton(recover_, ButtonLook::text, t, textScale_);
  {
    auto outline = Gtk::CssProvider::create();
    outline->load_from_data("button { border: 1px solid " + t.colors.outline.css() + "; padding: 5px 13px; }");
    // One step above the application priority, so the outline wins over rules given at that
    // priority.
    recover_.get_style_context()->add_provider(outline, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  recover_.set_halign(Gtk::ALIGN_CENTER);
  recover_.set_margin_top(8);
  errorView_.set_name("manager-error-view");
  errorView_.set_halign(Gtk::ALIGN_CENTER);
  errorView_.set_valign(Gtk::ALIGN_CENTER);
  errorView_.property_margin() = 24;
  errorView_.pack_start(errorText_, Gtk::PACK_SHRINK);
  errorView_.pack_start(retry_, Gtk::PACK_SHRINK);
  errorView_.pack_start(recover_, Gtk::PACK_SHRINK);
  body_.add(errorView_, "error");
  // Both buttons start a coroutine and return at once; its outcome reaches the screen through the
  // controller's change signal.
  retry_.signal_clicked().connect([this] { spawn(executor_, home_._start()); });
  recover_.signal_clicked().connect([this] { spawn(executor_, home_._recoverUnreadableStore()); });

  // Ready: the update banner's slot, the notices and the shell.
  ready_.set_name("manager-home");
  ready_.pack_start(updateSlot_, Gtk::PACK_SHRINK);
  notices_ = std::make_unique<Notices>();
  Notices& n = *notices_;
  n.card.set_name("manager-notices");
  n.card.setFill(t.colors.raised);
  n.card.setCorners(t.radii.tile);
  n.card.setBorder(memo::BorderWidths{1, 1, 1, 1}, t.colors.outline);
  n.card.set_margin_start(16);
  n.card.set_margin_end(16);
  n.card.set_margin_top(10);
  n.bar.set_name("manager-notices-bar");
  n.bar.set_size_request(3, -1);
  n.row.pack_start(n.bar, Gtk::PACK_SHRINK);
  n.icon.set_valign(Gtk::ALIGN_START);
  n.icon.set_margin_top(8);
  n.icon.set_margin_start(6);
  n.row.pack_start(n.icon, Gtk::PACK_SHRINK);
  n.items.property_margin() = 10;
  n.scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The card is as tall as its items until the limit set in updateNotices(), after which the list
  // scrolls.
  n.scroll.set_propagate_natural_height(true);
  n.scroll.add(n.items);
  n.row.pack_start(n.scroll, Gtk::PACK_EXPAND_WIDGET);
  n.dismiss = &makeIconButton("window-close-symbolic", 14, t.colors.textSecondary, "Dismiss", t,
                              [this] { state_._dismissManagerNotices(); });
  n.dismiss->set_name("dismiss-manager-notices");
  n.dismiss->set_valign(Gtk::ALIGN_START);
  n.dismiss->property_margin() = 4;
  n.end.pack_start(*n.dismiss, Gtk::PACK_SHRINK);
  n.row.pack_start(n.end, Gtk::PACK_SHRINK);
  n.card.add(n.row);
  n.card.show_all();
  // The contents are shown first, then the card is shut off from show_all(), so the call at the
  // end of the constructor cannot reveal a card that updateNotices() means to hide.
  n.card.set_no_show_all(true);
  ready_.pack_start(n.card, Gtk::PACK_SHRINK);
  shell_ = std::make_unique<ManagerShell>(tokens_, textScale_, executor_);
  ready_.pack_start(*shell_, Gtk::PACK_EXPAND_WIDGET);
  body_.add(ready_, "ready");
  column_.pack_start(body_, Gtk::PACK_EXPAND_WIDGET);

  background_.setFill(t.colors.surface);
  background_.add(column_);
  overlay_.add(background_);
  floating_ = Gtk::make_managed<Gtk::Button>();
  {
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    content->pack_start(makeTintedIcon("list-add-symbolic", 18, t.colors.onAccent), Gtk::PACK_SHRINK);
    auto* label = Gtk::make_managed<Gtk::Label>("New memo");
    content->pack_start(*label, Gtk::PACK_SHRINK);
    floating_->add(*content);
    styleButton(*floating_, ButtonLook::filled, t, textScale_);
    memo::styleLabel(*label, t.type.label, t.colors.onAccent, textScale_);
    auto shape = Gtk::CssProvider::create();
    shape->load_from_data("button { border-radius: 16px; padding: 12px 18px; box-shadow: 0 2px 6px " +
                          theme::Color::hex(0x000000, 0.25).css() + "; }");
    // Again above the application priority, so that the rounder shape and the shadow take
    // precedence.
    floating_->get_style_context()->add_provider(shape, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  floating_->set_name("manager-new-memo");
  floating_->set_halign(Gtk::ALIGN_END);
  floating_->set_valign(Gtk::ALIGN_END);
  floating_->property_margin() = 16;
  floating_->signal_clicked().connect([this] {
    if (state_.seams().newMemo) state_.seams().newMemo();
  });
  floating_->show_all();
  floating_->set_no_show_all(true);
  overlay_.add_overlay(*floating_);

  page_.set_name("manager-page");
  // The page itself takes the focus when no control has it, so that keys still arrive here.
  page_.set_can_focus(true);
  page_.set_visible_window(false);
  page_.add_events(Gdk::KEY_PRESS_MASK);
  page_.add(overlay_);
  // `false` runs onKey ahead of the page's default handler. GTK offers a key to the focused widget
  // first and then to its parents, so the focus must be inside the page for the shortcuts to work.
  page_.signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);
  // Gives the shortcuts a focus to work from as soon as the page appears, before any click.
  page_.signal_map().connect([this] { page_.grab_focus(); });
  add(page_, "page");
  show_all();
  // These three flags come after show_all(), which skips a flagged widget along with its children;
  // set earlier, the contents would stay hidden when update() shows the widget.
  gear_->set_no_show_all(true);
  title_.set_no_show_all(true);
  pillSlot_->set_no_show_all(true);

  homeChanged_ = home_.signalChanged().connect([this] {
    // Most changes leave the lists alone (the tasks, the sync pill, a busy
    // note): the memos and counts of 15,000 notes are not worked out again.
    if (listsSeen_ != home_.listsVersion) {
      listsSeen_ = home_.listsVersion;
      // Before update(), which asks the state for the shell's parameters and would otherwise get
      // the old lists.
      state_.notesChanged();
    }
    update();
  });
  stateChanged_ = state_.signalChanged().connect([this] { update(); });
  update();
}

// The connections are cut first, so neither a signal nor the pending idle call can reach a screen
// being destroyed. The tip is then taken out of the box, which does not own it.
ManagerScreen::~ManagerScreen() {
  resized_.disconnect();
  homeChanged_.disconnect();
  stateChanged_.disconnect();
  if (notices_->tip && notices_->tip->get_parent()) notices_->items.remove(*notices_->tip);
}

void ManagerScreen::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Stack::on_size_allocate(allocation);
  const int width = allocation.get_width();
  const int height = allocation.get_height();
  if (width == width_ && height == height_) return;
  // Only these matter to the layout: crossing the compact limit, crossing the title's limit, or a
  // new height, which sets the notices' cap. Other width changes are just stored.
  const bool arrangementChanged = compactManager(width) != compactManager(width_) ||
                                  (width >= kManagerTitleWidth) != (width_ >= kManagerTitleWidth) ||
                                  height != height_;
  width_ = width;
  height_ = height;
  // One idle call at a time is enough: it reads width_ and height_ when it runs, so it sees the
  // latest size even if more allocations came in between.
  if (!arrangementChanged || resized_.connected()) return;
  // Not inside the allocation: children change only after it.
  resized_ = Glib::signal_idle().connect([this] {
    update();
    // Returning false removes the idle handler, so a later change can queue a new one.
    return false;
  });
}

void ManagerScreen::showFirstRun() {
  // update() comes here on every change during setup; the screen is made once and keeps its
  // progress.
  if (firstRun_) return;
  onboarding::FirstRunScreenParams p;
  if (params_.preferences) p.style = params_.preferences->value().style();
  p.onStyleChanged = [this](theme::MemoStyle style) {
    if (!params_.preferences || !params_.onAppearanceChanged) return;
    settings::AppearancePreferences next = params_.preferences->value().copyWith({.style = style});
    spawn(executor_, params_.onAppearanceChanged(std::move(next)));
    // The new style goes to the open screen at once, without waiting for the spawned save to
    // finish.
    if (firstRun_) {
      onboarding::FirstRunScreenParams updated = firstRun_->params();
      updated.style = style;
      firstRun_->update(std::move(updated));
    }
  };
  p.onFinish = [this](bool skipped) -> Task<void> {
    if (state_.seams().finishOnboarding) return state_.seams().finishOnboarding(skipped);
    // With no seam the caller still gets a task to await, one that ends at once. The inner lambda
    // captures nothing, so its coroutine does not refer to a closure that is already gone.
    return []() -> Task<void> { co_return; }();
  };
  firstRun_ = std::make_unique<onboarding::FirstRunScreen>(executor_, tokens_, textScale_, std::move(p));
  firstRun_->set_name("manager-first-run");
  add(*firstRun_, "first-run");
  // A GtkStack can switch only to a child that is itself visible.
  firstRun_->show();
}

// The one place where the visible state is worked out. Showing or rebuilding widgets can set off
// another change signal, and updating_ drops such nested calls; each way out must therefore reset
// it, or no later update would run.
void ManagerScreen::update() {
  if (updating_) return;
  updating_ = true;
  if (home_.showFirstRun) {
    showFirstRun();
    set_visible_child("first-run");
    updating_ = false;
    return;
  }
  set_visible_child("page");
  if (firstRun_) {
    // The finish that ended setup may still be running inside the screen.
    remove(*firstRun_);
    // Removed from the stack now but destroyed from the idle queue. The pointer is shared because
    // the slot must be copyable; the empty body merely keeps the screen alive until then.
    // firstRun_ is null after the move, so setup could be shown again.
    Glib::signal_idle().connect_once([done = std::shared_ptr<onboarding::FirstRunScreen>(std::move(firstRun_))] {});
  }
  // Before the first allocation width_ is 0, which is treated as the wide layout.
  const bool compact = width_ > 0 && compactManager(width_);
  updateTitleBar(compact);
  floating_->set_visible(compact && home_.worker.has_value());

  if (home_.loading) {
    spinner_.start();
    body_.set_visible_child("loading");
  } else if (home_.loadError) {
    spinner_.stop();
    errorText_.set_text(*home_.loadError);
    // Recovery is offered only when the controller names the store that failed; Retry is there in
    // either case.
    recover_.set_visible(home_.failedStorePath.has_value());
    body_.set_visible_child("error");
  } else {
    spinner_.stop();
    Gtk::Widget* banner = state_.seams().updateBanner ? state_.seams().updateBanner() : nullptr;
    if (banner != shownBanner_) {
      // The banner comes from the seam and is compared by pointer. It is taken out only if it
      // still sits in this slot, since it may have been moved elsewhere.
      if (shownBanner_ && shownBanner_->get_parent() == &updateSlot_) updateSlot_.remove(*shownBanner_);
      shownBanner_ = banner;
      if (banner) {
        updateSlot_.pack_start(*banner, Gtk::PACK_SHRINK);
        banner->show();
      }
    }
    updateNotices();
    ManagerShellParams p = state_.shellParams(compact);
    // The screen's own text buffer goes in with every update, so the search text outlasts them and
    // _clearSearch() empties the same buffer.
    p.searchController = search_;
    shell_->update(std::move(p));
    body_.set_visible_child("ready");
  }
  keepPageFocus();
  updating_ = false;
}

void ManagerScreen::keepPageFocus() {
  // A rebuild that took away or hid the focused control (the Review of a
  // settled conflict, Dismiss, Retry) leaves the window with no focus at all,
  // and then no key reaches the page's shortcuts.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // Acts only when nothing in the window has the focus, so an update does not pull the cursor out
  // of the search field.
  if (window && window->get_is_toplevel() && !window->get_focus() && page_.get_mapped()) page_.grab_focus();
}

void ManagerScreen::updateTitleBar(bool compact) {
  // Also shown at width 0, before the first allocation, when the real width is not yet known.
  title_.set_visible(width_ == 0 || width_ >= kManagerTitleWidth);
  gear_->set_visible(compact);
  const bool pillShown = !compact && !home_.loading && !home_.loadError;
  pillSlot_->set_visible(pillShown);
  if (!pillShown) return;
  ManagerSyncStatusParams pill = state_.syncPill();
  const bool tappable = static_cast<bool>(pill.onTap);
  // Only a pill without a tap handler can be kept. Two handlers cannot be compared, so a tappable
  // pill is rebuilt each time to carry the current one.
  if (shownPill_ && shownPill_->label == pill.label && shownPill_->attention == pill.attention &&
      pillTappable_ == tappable && !tappable) {
    return;
  }
  removeAll(*pillSlot_);
  // Copied before `pill` is moved below, and without the handler, since only label and attention
  // are compared.
  shownPill_ = ManagerSyncStatusParams{pill.label, pill.attention, {}};
  pillTappable_ = tappable;
  Gtk::Widget& made = makeManagerSyncStatus(tokens_, textScale_, std::move(pill));
  pillSlot_->pack_start(made, Gtk::PACK_EXPAND_WIDGET);
  made.show();
}

// Works out the notices anew each time but rebuilds the widgets only if something visible changed,
// so scrolling and focus inside the card survive unrelated updates.
void ManagerScreen::updateNotices() {
  Notices& n = *notices_;
  const std::optional<onboarding::OnboardingTip> tip =
      state_.seams().currentTip ? state_.seams().currentTip() : std::nullopt;
  ManagerNotices notices = noticeItems(home_, tip);
  // For a height of 800: 240 less 2 gives 238. The lower bound of 1 keeps a very small window from
  // yielding zero or a negative limit.
  if (height_ > 0) n.scroll.set_max_content_height(std::max(1, int(height_ * kNoticesHeightShare) - 2));
  n.card.set_visible(!notices.items.empty());
  // The busy conflict counts too, because it decides whether the Review buttons can be pressed.
  if (n.shown && n.shown->items == notices.items && n.shown->error == notices.error &&
      n.shown->dismissible == notices.dismissible && n.shownBusy == home_.busyConflictId) {
    return;
  }
  const theme::MemoTokens& t = tokens_;
  const theme::Color barColor = notices.error ? t.status.error : t.colors.textMuted;
  n.bar.setFill(barColor);
  n.icon.setIcon(notices.error ? "dialog-error-symbolic" : "dialog-information-symbolic");
  n.icon.setColor(barColor);
  n.dismiss->set_visible(notices.dismissible);
  if (n.tip) {
    // Must come before removeAll(), which deletes whatever is still in the box. The banner is
    // discarded only if the tip changed; otherwise it is packed again below.
    if (n.tip->get_parent()) n.items.remove(*n.tip);
    if (n.shownTip != tip) n.tip.reset();
  }
  removeAll(n.items);
  for (const ManagerNoticeItem& item : notices.items) {
    switch (item.kind) {
      case ManagerNoticeKind::text: {
        Gtk::Label& line = makeLabel(item.text, t.type.body, t.colors.text, textScale_);
        line.set_name(item.key);
        line.set_xalign(0);
        line.set_line_wrap(true);
        n.items.pack_start(line, Gtk::PACK_SHRINK);
        break;
      }
      case ManagerNoticeKind::transfer: {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
        box->set_name(item.key);
        Gtk::Label& line = makeLabel(item.text, t.type.body, t.colors.text, textScale_);
        line.set_xalign(0);
        auto* bar = Gtk::make_managed<Gtk::ProgressBar>();
        bar->set_name("sync-transfer-bar");
        bar->set_fraction(item.fraction);
        setAccessible(*bar, "Attachment transfer progress");
        box->pack_start(line, Gtk::PACK_SHRINK);
        box->pack_start(*bar, Gtk::PACK_SHRINK);
        n.items.pack_start(*box, Gtk::PACK_SHRINK);
        break;
      }
      case ManagerNoticeKind::tip: {
        if (!n.tip) {
          n.tip = std::make_unique<onboarding::OnboardingTipBanner>(t, textScale_, *item.tip, [this] {
            if (state_.seams().dismissTip) state_.seams().dismissTip();
          });
        }
        n.items.pack_start(*n.tip, Gtk::PACK_SHRINK);
        n.tip->show();
        break;
      }
      // Both kinds are a heading with rows. A draft's whole row is a button that opens it; a
      // conflict's row is plain text with a Review button at its end.
      case ManagerNoticeKind::drafts:
      case ManagerNoticeKind::conflicts: {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
        box->set_name(item.key);
        Gtk::Label& heading = makeLabel(item.text, t.type.label, t.colors.text, textScale_);
        heading.set_xalign(0);
        box->pack_start(heading, Gtk::PACK_SHRINK);
        for (const ManagerNoticeRow& row : item.rows) {
          if (item.kind == ManagerNoticeKind::drafts) {
            auto* button = Gtk::make_managed<Gtk::Button>();
            button->set_name(row.key);
            button->set_relief(Gtk::RELIEF_NONE);
            button->add(titledRow(row, t, textScale_));
            // Copied into the handler, as `row` refers to a list that the next rebuild replaces.
            const std::string id = row.id;
            button->signal_clicked().connect([this, id] { state_.openDraft(id); });
            box->pack_start(*button, Gtk::PACK_SHRINK);
          } else {
            auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
            line->set_name(row.key);
            line->pack_start(titledRow(row, t, textScale_), Gtk::PACK_EXPAND_WIDGET);
            const std::string id = row.id;
            Gtk::Button& review = makeTextButton("Review", ButtonLook::text, t, textScale_,
                                                 [this, id] { state_.reviewConflict(id); });
            review.set_name("review-" + row.key);
            // While one conflict is being settled no other can be started; the change of
            // busyConflictId brings about the rebuild that enables the buttons again.
            review.set_sensitive(!home_.busyConflictId);
            review.set_valign(Gtk::ALIGN_CENTER);
            line->pack_end(review, Gtk::PACK_SHRINK);
            box->pack_start(*line, Gtk::PACK_SHRINK);
          }
        }
        n.items.pack_start(*box, Gtk::PACK_SHRINK);
        break;
      }
    }
  }
  n.items.show_all();
  n.shownTip = tip;
  n.shownBusy = home_.busyConflictId;
  // Moved last, since the loop above reads from `notices`.
  n.shown = std::move(notices);
}

std::string ManagerScreen::shownBody() const {
  // Asked first, because body_ keeps its last child while setup covers the page.
  if (home_.showFirstRun) return "first-run";
  return const_cast<Gtk::Stack&>(body_).get_visible_child_name();
}

void ManagerScreen::_focusSearch() {
  Gtk::Entry& entry = shell_->searchEntry();
  entry.grab_focus();
  // Selects the whole text (-1 stands for its end), so typing replaces the old search.
  entry.select_region(0, -1);
}

// Escape works in two steps: with text present it clears the search and keeps the focus, and with
// an empty field it hands the focus back to the page.
void ManagerScreen::_clearSearch() {
  Gtk::Entry& entry = shell_->searchEntry();
  if (!search_->get_text().empty()) {
    search_->set_text("");
    // The buffer and the state's search text are cleared together, so the field and the state
    // agree.
    state_.setSearchText("");
    return;
  }
  if (entry.has_focus()) page_.grab_focus();
}

// Returns true for a key it has used, which stops GTK from passing it on. During setup the
// shortcuts are off.
bool ManagerScreen::onKey(GdkEventKey* event) {
  if (home_.showFirstRun) return false;
  // The mask drops Caps Lock and Num Lock. The comparisons below are exact, so Ctrl+Shift+K does
  // not count as Ctrl+K.
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  const bool ctrl = mods == GDK_CONTROL_MASK;
  const bool ctrlShift = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  // With Shift held the key arrives as a capital, so it is lowered for a single comparison to
  // serve both cases.
  const guint key = gdk_keyval_to_lower(event->keyval);
  auto run = [](const std::function<void()>& seam) {
    if (seam) seam();
    // True even when the seam is empty: the shortcut is used up although nothing happens.
    return true;
  };
  const ManagerScreenSeams& seams = state_.seams();
  if (ctrl && (key == GDK_KEY_k || key == GDK_KEY_f)) {
    _focusSearch();
    return true;
  }
  if (mods == 0 && event->keyval == GDK_KEY_Escape) {
    _clearSearch();
    return true;
  }
  if (ctrl && key == GDK_KEY_n) {
    // Without an open store there is nowhere to put a memo, but the key is still used up.
    if (home_.worker) run(seams.newMemo);
    return true;
  }
  if (ctrlShift && key == GDK_KEY_n) return run(seams.quickCapture);
  if (ctrlShift && key == GDK_KEY_t) return run(seams.reopenLastMemo);
  // When isManager() is false the test fails as a whole, and the key is passed on unused.
  if (ctrlShift && key == GDK_KEY_g && home_.isManager()) return run(seams.gatherMemos);
  return false;
}

}  // namespace corvadel::manager

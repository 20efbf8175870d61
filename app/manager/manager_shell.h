// The body of the Manager window below its app bar: the navigation (rail or
// section chips), the section header with title, filter chips, search field
// and layout toggle, the offline banner, the search bar, and the section's
// body with the preview pane. It holds no state of its own: the controller
// hands it everything through `update`, and every user action goes out
// through a callback. An update is keyed: parts whose inputs stay are kept,
// the grid and list keep the cards whose memo stays and build only the cards
// in and near view. Main thread only.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/manager/attachment_thumbnail.h"
#include "app/manager/live_manager_adapter.h"
#include "app/manager/manager_empty_state.h"
#include "app/manager/manager_nav_rail.h"
#include "app/manager/manager_memo_list.h"
#include "app/manager/manager_memo_menu.h"
#include "app/manager/manager_view_model.h"
#include "app/manager/memo_board.h"
#include "app/theme/memo_tokens.h"
#include "core/support/executor.h"
#include "core/support/time.h"

namespace corvadel::manager {

class ManagerSearchField;
class MemoListRow;
class MemoMiniCard;

// --- Geometry and rules of the shell, free of widgets --------------------

inline constexpr int kCompactWidth = 600;          // narrower: section chips instead of the rail
inline constexpr int kSearchBesideTitleWidth = 850;  // content at least this wide
inline constexpr int kPreviewContentWidth = 820;
inline constexpr int kSidebarHandleWidth = 8;
inline constexpr int kPreviewHandleWidth = 10;
inline constexpr int kMinSidebarWidth = 180;
inline constexpr int kMaxSidebarWidth = 360;
inline constexpr int kMinPreviewWidth = 260;
inline constexpr int kGridGap = 10;
inline constexpr int kListGap = 6;
inline constexpr int kCollectionPadding = 16;

// The content beside the rail (or the whole shell when narrow).
int shellContentWidth(int shellWidth, std::optional<int> sidebarWidth);
int largestPreviewWidth(int contentWidth);
int shownPreviewWidth(int previewWidth, int contentWidth);
int draggedSidebarWidth(std::optional<int> sidebarWidth, double dx);
int draggedPreviewWidth(int shownWidth, double dx, int contentWidth);

// Where the index-th card of the wrapping grid flow sits in a collection
// `width` wide, and the flow's whole height for `count` cards.
struct GridFlow {
  int columns = 1;
  int x(std::size_t index) const;
  int y(std::size_t index) const;
  int height(std::size_t count) const;
};
GridFlow gridFlowFor(int width);

// The panel shown for a section with nothing to list.
ManagerEmptyKind managerEmptyKind(ManagerSection section, const std::string& search, bool attachmentsUnavailable,
                                  const ManagerSectionCounts& counts);

// The id selected after stepping by +1 or −1 from `selectedId` (none when
// there is nothing to select).
std::optional<std::string> steppedSelection(const ManagerMemoList& memos,
                                            const std::optional<std::string>& selectedId, int step);

// "1 match", "0 matches", "12 matches".
std::string matchCountText(std::size_t count);

// Pairs two clicks on the same thing at most 300 ms apart.
class DoubleClickTracker {
 public:
  explicit DoubleClickTracker(const Clock& clock = systemClock()) : clock_(&clock) {}
  bool isSecondClick(const std::string& key);

 private:
  const Clock* clock_;
  std::optional<std::string> lastKey_;
  std::optional<std::int64_t> lastTime_;
};

// The tracker kept by `widget`'s toplevel window, made at the first call
// (reading `clock`), so a pending first click survives every rebuild.
DoubleClickTracker& windowDoubleClickTracker(Gtk::Widget& widget, const Clock& clock = systemClock());

// The sync pill: an icon and the label, tinted by its state; tapping it runs
// `onTap` when there is one.
struct ManagerSyncStatusParams {
  std::string label;
  bool attention = false;
  std::function<void()> onTap;
};
// The icon name of a pill label.
std::string syncStatusIcon(const std::string& label, bool attention);
Gtk::Widget& makeManagerSyncStatus(const theme::MemoTokens& tokens, double textScale, ManagerSyncStatusParams params);

// --- The shell -----------------------------------------------------------

struct ManagerShellParams {
  ManagerSection section = ManagerSection::allNotes;
  ManagerSectionCounts counts;
  ManagerLayout layout = ManagerLayout::grid;
  ManagerMemoList memos;
  Glib::RefPtr<Gtk::EntryBuffer> searchController;  // the search text; the controller's
  std::function<void(ManagerSection)> onSection;
  std::function<void(ManagerLayout)> onLayout;
  std::function<void(const std::string&)> onSearchChanged;
  std::optional<std::string> selectedId;
  std::function<void(const std::string&)> onOpen;
  std::function<void(const std::string& noteId, const std::string& action)> onAction;
  bool actionsEnabled = true;
  std::function<void()> onNewMemo;
  std::function<void()> onSignIn;  // none while signed in
  bool offline = false;
  bool syncing = false;
  std::function<void()> onRetrySync;  // none when sync is not configured
  bool attachmentsUnavailable = false;
  std::function<void()> onRefresh;
  Gtk::Widget* tasksPane = nullptr;  // the Tasks body; owned by the caller
  std::function<void(const std::string&)> onSelect;    // with onActivate: selection on
  std::function<void(const std::string&)> onActivate;
  bool previewVisible = true;
  std::function<void()> onTogglePreview;
  ManagerSearchScope scope = ManagerSearchScope::all;
  std::function<void(ManagerSearchScope)> onScope;
  std::optional<std::string> compactSyncLabel;  // given only below 600 logical pixels
  std::function<void()> onSyncTap;
  bool syncAttention = false;
  std::map<std::string, BoardFraction> boardPositions;
  std::function<void(const std::string&, BoardFraction)> onMoveBoardCard;
  std::optional<int> sidebarWidth;
  int previewWidth = 340;
  std::function<void(int)> onSidebarWidth;
  std::function<void(int)> onPreviewWidth;
  std::function<void()> onSaveColumnWidths;
  std::function<void()> onOpenSettings;
  std::function<Task<ThumbnailBytes>(const std::string& noteId, std::size_t position)> loadAttachmentThumbnail;
  const AttachmentNameMap* attachmentNames = nullptr;  // every name of each note, for the file tiles' positions
  LabelCounts boardCounts;
  std::optional<std::string> boardFilter;
  std::function<void(std::optional<std::string>)> onBoardFilter;
  std::function<void()> onCreateBoard;
  LabelCounts tagCounts;
  std::optional<std::string> tagFilter;
  std::function<void(std::optional<std::string>)> onTagFilter;
  const Clock* clock = nullptr;  // of the click pairing; none: the system clock
  const Clock* menuClock = nullptr;  // note actions: the memo menus' purge countdown; none: the system clock
};

// The memos of the grid or list, placed as the wrapping flow or the list
// puts them, with widgets only for those in and near view.
class MemoCollection : public Gtk::ScrolledWindow {
 public:
  MemoCollection(const theme::MemoTokens& tokens, double textScale);
  ~MemoCollection() override;

  struct Input {
    ManagerMemoList memos;
    ManagerLayout layout = ManagerLayout::grid;
    std::optional<std::string> selectedId;
    std::function<void(const std::string&)> onTap;
    // Note actions: the memo menus of the cards and rows.
    ManagerSection section = ManagerSection::allNotes;
    std::function<void(const std::string& noteId, const std::string& action)> onAction;
    bool actionsEnabled = true;
    const Clock* menuClock = nullptr;
  };
  void update(Input input);

  // The card or row widgets that exist now.
  std::size_t builtCount() const noexcept { return built_.size(); }
  // Where the memo's card or row sits in the scrolled area; none when the id is not listed.
  std::optional<Gdk::Rectangle> placeOf(const std::string& id) const;
  int contentHeight() const noexcept { return contentHeight_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_unrealize() override;

 private:
  struct Built {
    Gtk::Widget* widget = nullptr;  // the card or the row
    MemoMiniCard* card = nullptr;
    MemoListRow* row = nullptr;
    ManagerMemo memo;
    bool selected = false;
    Gdk::Rectangle place;  // where it was put last
    // Note actions: the menus, gone before the widget.
    ManagerSection section = ManagerSection::allNotes;
    bool actionsEnabled = true;
    ManagerMemoActions* actions = nullptr;
    std::unique_ptr<ManagerMemoContextMenu> context;
  };
  Gdk::Rectangle rectOf(std::size_t index) const;
  // Builds the cards in view now and those near it once the frame is out
  // (`nearToo`: now as well).
  void place(bool nearToo = false);
  // Places the cards once the current layout is done, within the same frame when there is one.
  void placeAfterLayout();
  void placeNow();
  void stopPlacing();
  bool inUse(const Built& b) const;
  // Makes `b` a card or row of `memo`, or shows `memo` in the one it is.
  void bind(Built& b, const ManagerMemo& memo, bool selected);
  void retire(Gtk::Widget* widget);
  void revealSelected();

  const theme::MemoTokens& tokens_;
  double textScale_;
  // Paints the cards in the order of the list, however they came to be: each
  // card's shadow reaches over its neighbours, as a list built afresh paints it.
  class Canvas : public Gtk::Layout {
   public:
    std::vector<Gtk::Widget*> order;

   protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  };
  Canvas canvas_;
  Input input_;
  std::unordered_map<std::string, Built> built_;
  // Hidden cards or rows of the layout shown, kept to show the memos that
  // come into view: a card made anew costs its styling and size requests.
  std::vector<Built> spare_;
  std::size_t mostBuilt_ = 0;  // the spares kept at most
  int width_ = 0;
  int height_ = 0;
  int rowHeight_ = 56;
  int contentHeight_ = 0;
  sigc::connection scrolled_;
  sigc::connection placeSoon_;
  GdkFrameClock* layoutClock_ = nullptr;  // held while a placement waits for its layout
  gulong afterLayout_ = 0;
  bool placePending_ = false;
  sigc::connection placeNearSoon_;
  std::vector<std::unique_ptr<Gtk::Widget>> retired_;
  sigc::connection retiring_;
};

class ManagerShell : public memo::PaintedBox {
 public:
  ManagerShell(const theme::MemoTokens& tokens, double textScale, Executor& executor);
  ManagerShell(const ManagerShell&) = delete;
  ManagerShell& operator=(const ManagerShell&) = delete;
  ~ManagerShell() override;

  void update(ManagerShellParams params);
  const ManagerShellParams& params() const noexcept { return params_; }

  // The focus nodes: the search field's entry, and the area of the list keys.
  Gtk::Entry& searchEntry();
  Gtk::Widget& memoKeys();
  MemoCollection& collection() noexcept { return *collection_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  class Handle;
  class KeyArea;
  struct Shown;

  std::unique_ptr<ManagerSearchField> makeSearchField(Glib::RefPtr<Gtk::EntryBuffer> buffer);
  bool selectionOn() const { return params_.onSelect && params_.onActivate; }
  void arrange();
  int arrangementWidth() const;
  void arrangeNavigation(int contentWidth, bool compact);
  void arrangeHeader(int contentWidth, bool compact);
  void arrangeBody(int contentWidth);
  void select(const std::string& id);
  void step(int by);
  bool onListKey(GdkEventKey* event);
  const ManagerMemo* selected() const;

  const theme::MemoTokens& tokens_;
  double textScale_;
  Executor& executor_;
  ManagerShellParams params_;
  std::unique_ptr<Shown> shown_;
  int width_ = 0;
  bool arrangePending_ = false;
  sigc::connection arrangeSoon_;

  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box header_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Box bodyRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
  // Always in place, so a banner or search bar coming or going leaves the
  // styles of the body beside them alone.
  Gtk::Box bannerSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box barSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  // The grid or list and, when nothing is listed, the empty panel instead:
  // the grid stays built while hidden, so a search that finds nothing and
  // then finds the same again unrealises and rebuilds none of its cards.
  Gtk::Box listSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Widget* compactNav_ = nullptr;
  Gtk::Widget* rail_ = nullptr;
  std::unique_ptr<Handle> railHandle_;
  std::unique_ptr<Handle> previewHandle_;
  Gtk::Widget* titleBlock_ = nullptr;
  Gtk::Widget* toggle_ = nullptr;
  std::unique_ptr<ManagerSearchField> search_;
  Gtk::Widget* banner_ = nullptr;
  Gtk::Widget* searchBar_ = nullptr;
  ManagerEmptyState* emptyPanel_ = nullptr;  // in otherBody_, while the body is the empty panel
  std::unique_ptr<KeyArea> keys_;
  std::unique_ptr<MemoCollection> collection_;
  Gtk::Widget* otherBody_ = nullptr;  // empty panel, attachment list or board
  // The empty panel last shown, hidden in the list's place while the list has memos.
  Gtk::Widget* parkedEmpty_ = nullptr;
  ManagerEmptyState* parkedPanel_ = nullptr;
  Gtk::Widget* preview_ = nullptr;
  Gtk::Widget* heldTasksPane_ = nullptr;
};

}  // namespace corvadel::manager

// The review of a recovered draft whose note was saved again after the draft
// was written: a full-window page that shows the draft beside the saved
// version and closes with what the user chose to keep.
//
// The page covers the whole window of the widget it is opened from: the
// window's content is taken out while the page is shown and put back when it
// closes. Its dialogs (the discard question, the merge dialog) answer
// through their response signals; nothing runs a nested main loop.
//
// Widget names: "recovered-draft-review", "recovered-back",
// "recovered-review-heading", "recovered-intro", "recovered-content" (what
// scrolls), "recovered-buttons", the panes "recovered-pane-draft" and
// "recovered-pane-saved" with their parts "<pane>-heading",
// "<pane>-explanation", "<pane>-title" and "<pane>-text", and the buttons
// "recovered-discard", "recovered-keep-both", "recovered-use-draft" and
// "recovered-merge".
//
// Threading: GTK main thread only.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "app/theme/memo_tokens.h"
#include "core/document/document.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::app {

enum class RecoveredDraftChoice { merge, useDraft, keepBoth, discard };

// What the review closed with; the title and document only for a merge.
struct RecoveredDraftDecision {
  RecoveredDraftChoice choice = RecoveredDraftChoice::discard;
  std::optional<std::string> title;
  std::optional<NoteDocument> document;
};

// What the page shows. The saved fields are none when the note is no longer
// in the store.
struct RecoveredDraftReviewFields {
  std::string draftTitle;
  NoteDocument draftDocument;
  std::optional<std::string> savedTitle;
  std::optional<NoteDocument> savedDocument;
  std::optional<std::int64_t> savedUpdatedAt;  // UTC microseconds
};

// "Saved " with the short date and the time of day of `updatedAt` in local
// time (en-US), and ", after the draft was written."; without a time, "Saved
// after the draft was written."
std::string recoveredDraftSavedLine(std::optional<std::int64_t> updatedAt);

// The text a pane shows of a document: its plain text, trimmed, or "(empty)".
std::string recoveredDraftPaneText(const NoteDocument& document);

// How the panes stand for a window width and a page body height.
struct RecoveredDraftLayout {
  static constexpr int kSideBySideWidth = 720;
  static constexpr int kSharedHeight = 420;
  static constexpr int kScrollingPaneHeight = 180;

  bool sideBySide = false;
  bool sharedHeight = false;

  static RecoveredDraftLayout forSize(int windowWidth, int bodyHeight) {
    return {windowWidth >= kSideBySideWidth, bodyHeight >= kSharedHeight};
  }
  bool operator==(const RecoveredDraftLayout&) const = default;
};

class RecoveredDraftReview : public Gtk::Box {
 public:
  // Shows the page over the window of `context` and answers the decision it
  // closes with, or none when the user leaves it with Back or the window
  // stops showing it. Throws StateError when `context` has no window.
  static Task<std::optional<RecoveredDraftDecision>> open(Executor& executor, Gtk::Widget& context,
                                                          RecoveredDraftReviewFields fields);

  // The page alone; `closed` hears its decision (or none) once.
  RecoveredDraftReview(Executor& executor, RecoveredDraftReviewFields fields,
                       std::function<void(std::optional<RecoveredDraftDecision>)> closed,
                       theme::MemoTokens tokens = theme::memoTokensSoftLight());
  ~RecoveredDraftReview() override;

  const RecoveredDraftReviewFields& fields() const noexcept { return fields_; }
  RecoveredDraftLayout layout() const noexcept { return layout_; }
  // The body's height: the page below its app bar.
  int bodyHeight() const { return scroll_.get_allocated_height(); }
  bool isOpen() const noexcept { return open_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  struct Pane;

  void close(std::optional<RecoveredDraftDecision> decision);
  void applyLayout(RecoveredDraftLayout layout);
  void wrapButtons(int perRow);
  int buttonsFitting(int width) const;
  Task<void> confirmDiscard();
  Task<void> merge();

  Executor& executor_;
  RecoveredDraftReviewFields fields_;
  std::function<void(std::optional<RecoveredDraftDecision>)> closed_;
  bool open_ = true;
  bool asking_ = false;
  RecoveredDraftLayout layout_;
  std::optional<RecoveredDraftLayout> pendingLayout_;
  sigc::connection layoutIdle_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button back_;
  Gtk::Label heading_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label intro_;
  Gtk::Box panes_{Gtk::ORIENTATION_VERTICAL, 12};
  std::unique_ptr<Pane> draftPane_;
  std::unique_ptr<Pane> savedPane_;
  // Rows of buttons aligned to the end; a new row where the width runs out.
  Gtk::Box buttons_{Gtk::ORIENTATION_VERTICAL, 8};
  std::vector<std::unique_ptr<Gtk::Box>> buttonRows_;
  int buttonsPerRow_ = 0;
  int pendingButtonsPerRow_ = 0;
  Gtk::Button discard_{"Discard draft"};
  Gtk::Button keepBoth_{"Keep both"};
  Gtk::Button useDraft_{"Use recovered draft"};
  Gtk::Button merge_{"Merge…"};
  Liveness liveness_;
};

}  // namespace corvadel::app

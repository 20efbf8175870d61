// "Storage on this device": the store's note counts, tasks, attached files,
// database size and what waits to upload. Shows a progress bar until the
// summary arrives, and a fixed text when it could not be read; it stays so
// until the view is made again.
//
// Threading: main thread only; the summary is awaited in a detached task on
// `executor` that holds the view's liveness.
//
// Widget names: "storage-summary" (the view), "storage-summary-progress",
// "storage-summary-text".
#pragma once

#include <gtkmm.h>

#include "core/store/local_repository.h"
#include "core/support/executor.h"
#include "core/support/task.h"

namespace corvadel::app {

class StorageSummaryView : public Gtk::Box {
 public:
  // Starts awaiting `summary` (the store worker's storageSummary(), say) at once.
  StorageSummaryView(Executor& executor, Task<LocalStorageSummary> summary);
  ~StorageSummaryView() override;
  StorageSummaryView(const StorageSummaryView&) = delete;
  StorageSummaryView& operator=(const StorageSummaryView&) = delete;

 private:
  Task<void> await(Task<LocalStorageSummary> summary);

  Gtk::ProgressBar progress_;
  Gtk::Label text_;
  sigc::connection pulse_;
  Liveness liveness_;
};

}  // namespace corvadel::app

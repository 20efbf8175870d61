/*
 * Reads dropped "text/uri-list" data into local paths and runs the drag signals that deliver it.
 * Drops on the widget and on children added with alsoTakeFrom() both end in receive(), which
 * clears the hover state, finishes the drag and passes the items on. The handlers stay connected
 * for the target's whole life and consult `enabled_`, so switching the target on or off does not
 * reconnect them.
 */
#include "platform/file_drop.h"

#include <glib.h>

#include <string>

namespace corvadel::platform {

std::vector<std::optional<std::filesystem::path>> droppedFilePaths(std::string_view uriList) {
  std::vector<std::optional<std::filesystem::path>> items;
  // A string_view need not end in a null byte, which the GLib call requires, hence the copy.
  const std::string text(uriList);
  gchar** uris = g_uri_list_extract_uris(text.c_str());
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* host = nullptr;
    GError* error = nullptr;
    gchar* path = g_filename_from_uri(*uri, &host, &error);
    const bool local = path && (!host || g_strcmp0(host, "localhost") == 0);
    if (local) items.emplace_back(std::filesystem::path(path));
    else items.emplace_back(std::nullopt);
    g_free(path);
    g_free(host);
    // Unlike g_free, g_error_free does not accept null.
    if (error) g_error_free(error);
  }
  g_strfreev(uris);
  return items;
}

namespace {

bool offersUriList(const Glib::RefPtr<Gdk::DragContext>& context) {
  for (const std::string& target : context->list_targets()) {
    if (target == "text/uri-list") return true;
  }
  return false;
}

}  // namespace

FileDropTarget::FileDropTarget(Gtk::Widget& widget, std::function<void(bool)> hover,
                               std::function<void(Items)> dropped)
    : widget_(widget), hover_(std::move(hover)), dropped_(std::move(dropped)) {
  connections_.push_back(widget_.signal_drag_motion().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
        if (!enabled_) return false;
        setHover(true);
        // setEnabled() does not ask GTK for its default motion handling, so the handler itself
        // must tell the source that a copy is accepted.
        context->drag_status(Gdk::ACTION_COPY, time);
        return true;
      },
      false));
  connections_.push_back(widget_.signal_drag_leave().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>&, guint) { setHover(false); }));
  connections_.push_back(widget_.signal_drag_data_received().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>& context, int, int, const Gtk::SelectionData& data, guint,
             guint time) { receive(context, data, time); }));
}

void FileDropTarget::setHover(bool hovering) {
  // Motion signals repeat while the pointer moves; the callback hears only changes.
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  if (hover_) hover_(hovering);
}

void FileDropTarget::receive(const Glib::RefPtr<Gdk::DragContext>& context, const Gtk::SelectionData& data,
                             guint time) {
  setHover(false);
  // A negative length means that the data could not be fetched. Zero is a valid empty list and
  // reaches `dropped_` as no items.
  if (!enabled_ || data.get_length() < 0) {
    context->drag_finish(false, false, time);
    return;
  }
  Items items = droppedFilePaths(data.get_data_as_string());
  // The second argument tells the source not to delete its data, since the drop is a copy. The
  // drag is finished before the callback, so the source does not wait for the receiver's work.
  context->drag_finish(true, false, time);
  if (dropped_) dropped_(std::move(items));
}

void FileDropTarget::alsoTakeFrom(Gtk::Widget& child) {
  // Connected before the child's class handlers: a handled motion or drop
  // ends the emission, and a received list is stopped before the child
  // would insert it as text.
  connections_.push_back(child.signal_drag_motion().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
        if (!enabled_ || !offersUriList(context)) return false;
        setHover(true);
        context->drag_status(Gdk::ACTION_COPY, time);
        return true;
      },
      false));
  // Only the hover state changes here; the emission goes on to the child's own leave handling.
  connections_.push_back(child.signal_drag_leave().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>&, guint) { setHover(false); }, false));
  connections_.push_back(child.signal_drag_drop().connect(
      [this, &child](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
        if (!enabled_ || !offersUriList(context)) return false;
        // The data arrives later through the child's drag-data-received signal, handled below.
        // Returning true keeps the child from handling the same drop itself.
        child.drag_get_data(context, "text/uri-list", time);
        return true;
      },
      false));
  connections_.push_back(child.signal_drag_data_received().connect(
      [this, &child](const Glib::RefPtr<Gdk::DragContext>& context, int, int, const Gtk::SelectionData& data, guint,
                     guint time) {
        if (data.get_target() != "text/uri-list" || !enabled_) return;
        g_signal_stop_emission_by_name(child.gobj(), "drag-data-received");
        receive(context, data, time);
      },
      false));
}

FileDropTarget::~FileDropTarget() {
  // The handlers capture `this`, while the widgets outlive the target, so they must not stay
  // connected.
  for (auto& connection : connections_) connection.disconnect();
  if (enabled_) widget_.drag_dest_unset();
}

void FileDropTarget::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled) {
    // With the default drop flag GTK requests the data itself, so the widget needs no drag-drop
    // handler, unlike a child.
    widget_.drag_dest_set({Gtk::TargetEntry("text/uri-list")}, Gtk::DEST_DEFAULT_DROP, Gdk::ACTION_COPY);
  } else {
    widget_.drag_dest_unset();
    // Hover ends here directly, without relying on a leave signal after the widget has stopped
    // being a drop target.
    if (hovering_) {
      hovering_ = false;
      if (hover_) hover_(false);
    }
  }
}

}  // namespace corvadel::platform

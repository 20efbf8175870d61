/*
 * Shows the account section of the settings: a sign-in prompt without a server, otherwise the
 * server, the signed-in devices and the sign-out buttons. State lives in a few members (options,
 * device list, busy flag, message), and after a change the whole content box is rebuilt from them
 * instead of being patched. Clicks and the first mapping start coroutines or posted calls on the
 * executor, which change the members and rebuild again. Because these can outlast the widget, each
 * carries a liveness token and must check it before touching a member after a suspension.
 */
#include "app/sync/account_settings.h"

#include "app/sync/account_texts.h"
#include "app/sync/confirmation_dialog.h"

namespace corvadel::app {
namespace {

// The label is managed, so the container it is packed into owns it. Text is left-aligned and
// wraps, and a null `styleClass` leaves the default style.
Gtk::Label* makeLabel(const std::string& text, const char* styleClass = nullptr) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_xalign(0);
  label->set_line_wrap(true);
  if (styleClass) label->get_style_context()->add_class(styleClass);
  return label;
}

Gtk::Button* makeButton(const std::string& text, const char* name) {
  auto* button = Gtk::manage(new Gtk::Button(text));
  button->set_name(name);
  return button;
}

}  // namespace

AccountSettings::AccountSettings(Executor& executor, AccountSettingsOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      executor_(executor),
      options_(std::move(options)),
      content_(Gtk::ORIENTATION_VERTICAL, 8) {
  set_name("account-settings");
  auto* heading = makeLabel("Account", "memo-text-title");
  pack_start(*heading, Gtk::PACK_SHRINK);
  pack_start(content_, Gtk::PACK_SHRINK);
  rebuild();
  show_all_children();
}

// Runs before any member is destroyed, so posted calls and suspended coroutines that wake later
// find a dead token and stop without touching the object.
AccountSettings::~AccountSettings() { liveness_.kill(); }

// Redraws with the new options but does not fetch devices; a list already loaded and the last
// message stay until reload or an action replaces them.
void AccountSettings::setOptions(AccountSettingsOptions options) {
  options_ = std::move(options);
  rebuild();
}

void AccountSettings::on_map() {
  Gtk::Box::on_map();
  // A widget is mapped each time it becomes visible again. Only the first time loads the devices;
  // after that the list is refreshed by calls to reload, such as those from Retry or after
  // forgetting a device.
  if (shownOnce_) return;
  shownOnce_ = true;
  // After the map: the reload replaces children GTK is mapping right now.
  executor_.post([token = liveness_.token(), this] {
    if (token.alive()) reload();
  });
}

void AccountSettings::reload() {
  if (!options_.server || !options_.loadDevices) {
    devices_.reset();
    rebuild();
    return;
  }
  // Replaces the old list with a fresh one before the request starts, so the rebuild no longer
  // shows the previous devices.
  devices_.emplace();
  rebuild();
  // Each load is given its own number. If the counter stands at 4 and reload runs twice, the loads
  // carry 5 and 6; when load 5 returns it finds 6 in the member and drops its result, whichever of
  // the two answers first.
  spawn(executor_, load(++loadGeneration_), liveness_.token());
}

Task<void> AccountSettings::load(unsigned generation) {
  // Taken before the first suspension and kept in the coroutine, because `liveness_` itself may be
  // gone when the request returns. The result is likewise collected in a local and stored only
  // after the check.
  const LivenessToken alive = liveness_.token();
  DeviceList list;
  try {
    list.devices = co_await options_.loadDevices();
    list.state = ListState::loaded;
  } catch (...) {
    list.state = ListState::failed;
  }
  // A later reload owns the list now.
  if (!alive.alive() || generation != loadGeneration_) co_return;
  devices_ = std::move(list);
  rebuild();
}

// Runs one account action with the buttons disabled, then shows its outcome. Failures become
// message text and do not reach the caller, so `busy_` is cleared on both paths while the view
// lives. The action is taken by value because new options may replace the member it came from
// while it runs.
Task<void> AccountSettings::runAction(std::function<Task<void>()> action,
                                      std::string successText) {
  const LivenessToken alive = liveness_.token();
  busy_ = true;
  message_.reset();
  rebuild();
  std::optional<std::string> outcome;
  try {
    co_await action();
    outcome = std::move(successText);
  } catch (...) {
    outcome = "That did not complete: " + printedFailure(std::current_exception());
  }
  if (!alive.alive()) co_return;
  message_ = std::move(outcome);
  busy_ = false;
  rebuild();
}

Task<void> AccountSettings::signOutEverywhere() {
  const LivenessToken alive = liveness_.token();
  const bool confirmed = co_await confirmInDialog(
      executor_, this, "Sign out everywhere?",
      "Every device, including this one, stops syncing until it signs in again. Notes on each "
      "device are kept.",
      "Sign out everywhere");
  // The dialog may stay open for long, so everything is checked again: the view may be gone,
  // another action may have started or the options may have changed. The token has to come before
  // the members, since those cannot be read once the view is destroyed.
  if (!confirmed || !alive.alive() || busy_ || !options_.onSignOutEverywhere) co_return;
  co_await runAction(options_.onSignOutEverywhere, "All devices were signed out.");
}

Task<void> AccountSettings::forget(sync::SyncDevice device) {
  const LivenessToken alive = liveness_.token();
  const bool confirmed = co_await confirmInDialog(
      executor_, this, "Forget " + device.deviceName + "?",
      "That device stops syncing until it signs in again. Its local notes are not deleted.",
      "Forget device");
  if (!confirmed || !alive.alive() || busy_ || !options_.onForgetDevice) co_return;
  // Binds the device id so that the action fits runAction, which takes no arguments. Copies are
  // captured because the options may change before the call.
  std::function<Task<void>()> forgetOne = [action = options_.onForgetDevice,
                                           id = device.deviceId] { return action(id); };
  std::string success = device.deviceName + " was signed out.";
  co_await runAction(std::move(forgetOne), std::move(success));
  if (!alive.alive()) co_return;
  // Runs after a failure too, since runAction swallows it, so the list shows what the server now
  // reports. The message survives because reload leaves `message_` alone.
  reload();
}

// Rebuilds the content from the members alone. It destroys each widget in the box, so a signal
// handler of one of them must not call it directly, and no pointer to a child may be kept across
// it.
void AccountSettings::rebuild() {
  // Deleting a managed child destroys it and takes it out of the box.
  for (Gtk::Widget* child : content_.get_children()) delete child;

  if (!options_.server) {
    content_.pack_start(
        *makeLabel("Not signed in. Notes stay on this device until you sign in."),
        Gtk::PACK_SHRINK);
    auto* signIn = makeButton("Sign in to sync", "account-sign-in");
    signIn->set_halign(Gtk::ALIGN_START);
    signIn->signal_clicked().connect([this] {
      // Posted: the owner may give new options at once, which rebuilds the
      // view and must not free the button inside its own signal.
      executor_.post([token = liveness_.token(), this] {
        if (token.alive() && options_.onSignIn) options_.onSignIn();
      });
    });
    content_.pack_start(*signIn, Gtk::PACK_SHRINK);
  } else {
    auto* server = makeLabel("Syncing with " + *options_.server);
    server->set_name("account-server");
    content_.pack_start(*server, Gtk::PACK_SHRINK);

    auto* devicesHeading = makeLabel("Signed-in devices", "memo-text-label");
    devicesHeading->set_name("account-devices-heading");
    content_.pack_start(*devicesHeading, Gtk::PACK_SHRINK);
    // An empty `devices_` means that no load was started, so only the heading appears;
    // buildDeviceList dereferences it and relies on this check.
    if (devices_) content_.pack_start(*buildDeviceList(), Gtk::PACK_SHRINK);

    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* signOut = makeButton("Sign out", "account-sign-out");
    signOut->set_sensitive(!busy_);
    signOut->signal_clicked().connect([this] {
      if (busy_ || !options_.onSignOut) return;
      spawn(executor_, runAction(options_.onSignOut, "Signed out on this device."),
            liveness_.token());
    });
    buttons->pack_start(*signOut, Gtk::PACK_SHRINK);
    if (options_.onSignOutEverywhere) {
      auto* everywhere = makeButton("Sign out everywhere", "sign-out-everywhere");
      everywhere->set_sensitive(!busy_);
      everywhere->signal_clicked().connect([this] {
        if (busy_) return;
        spawn(executor_, signOutEverywhere(), liveness_.token());
      });
      buttons->pack_start(*everywhere, Gtk::PACK_SHRINK);
    }
    content_.pack_start(*buttons, Gtk::PACK_SHRINK);
  }

  // Drawn for both views, so the message of a successful sign-out still appears when the owner
  // then removes the server from the options.
  if (message_) {
    auto* message = makeLabel(*message_);
    message->set_name("account-message");
    content_.pack_start(*message, Gtk::PACK_SHRINK);
  }
  // New GTK 3 widgets start hidden, so each rebuild has to show them.
  content_.show_all();
}

Gtk::Widget* AccountSettings::buildDeviceList() {
  auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  switch (devices_->state) {
    case ListState::pending: {
      auto* progress = Gtk::manage(new Gtk::ProgressBar());
      progress->set_name("account-devices-progress");
      progress->pulse();
      // The connection ends with the bar (a trackable) when the list is rebuilt.
      Glib::signal_timeout().connect(
          sigc::bind_return(sigc::mem_fun(*progress, &Gtk::ProgressBar::pulse), true), 120);
      list->pack_start(*progress, Gtk::PACK_SHRINK);
      break;
    }
    case ListState::failed: {
      auto* error = makeLabel("The device list could not load. Check the connection.");
      error->set_name("account-devices-error");
      list->pack_start(*error, Gtk::PACK_SHRINK);
      auto* retry = makeButton("Retry", "account-devices-retry");
      retry->set_halign(Gtk::ALIGN_START);
      retry->signal_clicked().connect([this] {
        // Rebuilding here would free the button inside its own signal.
        executor_.post([token = liveness_.token(), this] {
          if (token.alive()) reload();
        });
      });
      list->pack_start(*retry, Gtk::PACK_SHRINK);
      break;
    }
    case ListState::loaded:
      for (const sync::SyncDevice& device : devices_->devices) {
        list->pack_start(*buildDeviceRow(device), Gtk::PACK_SHRINK);
      }
      break;
  }
  return list;
}

Gtk::Widget* AccountSettings::buildDeviceRow(const sync::SyncDevice& device) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_name("device-" + device.deviceId);
  auto* icon = Gtk::manage(new Gtk::Image());
  icon->set_from_icon_name(device.current ? "computer-symbolic" : "phone-symbolic",
                           Gtk::ICON_SIZE_LARGE_TOOLBAR);
  icon->set_name("device-icon");
  icon->set_valign(Gtk::ALIGN_START);
  row->pack_start(*icon, Gtk::PACK_SHRINK);

  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* title = makeLabel(deviceTitle(device));
  title->set_name("device-title");
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  auto* subtitle = makeLabel(deviceSubtitle(device), "memo-text-secondary");
  subtitle->set_name("device-subtitle");
  texts->pack_start(*subtitle, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  // The current device gets no Forget button, as it leaves through "Sign out".
  if (!device.current && options_.onForgetDevice) {
    auto* forgetButton = makeButton("Forget", "device-forget");
    forgetButton->set_valign(Gtk::ALIGN_CENTER);
    forgetButton->set_sensitive(!busy_);
    // Captures a copy of the device, because the list that `device` refers to is replaced on the
    // next reload.
    forgetButton->signal_clicked().connect([this, device] {
      if (busy_) return;
      spawn(executor_, forget(device), liveness_.token());
    });
    row->pack_end(*forgetButton, Gtk::PACK_SHRINK);
  }
  return row;
}

}  // namespace corvadel::app

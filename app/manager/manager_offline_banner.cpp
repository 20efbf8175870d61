/*
 * Builds a warning-coloured band holding one row: an offline icon, a wrapping caption and a Retry
 * button. All of it is laid out in the constructor from the theme tokens and the parameters, which
 * are kept because the button's handler reads the callback from them at each click. The widgets
 * are not updated afterwards, so showing another `retrying` value takes a new banner.
 */
#include "app/manager/manager_offline_banner.h"

namespace corvadel::manager {

ManagerOfflineBanner::ManagerOfflineBanner(const theme::MemoTokens& t, double textScale,
                                           ManagerOfflineBannerParams params)
    : memo::PaintedBox(false), params_(std::move(params)) {
  set_name("manager-offline-banner");
  setFill(t.status.warningFill);
  const theme::Color& warning = t.status.warning;
  const std::string text = "You\u2019re offline. Changes are saved on this device and sync when you reconnect.";

  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  row->set_margin_start(10);
  row->set_margin_end(10);
  row->set_margin_top(6);
  row->set_margin_bottom(6);
  auto* cloud = Gtk::make_managed<memo::MemoIcon>("network-offline-symbolic", 18, 18);
  cloud->setColor(warning);
  cloud->set_margin_end(6);
  row->pack_start(*cloud, Gtk::PACK_SHRINK);
  theme::TextStyle caption = t.type.caption;
  caption.weight = 600;
  Gtk::Label& message = makeLabel(text, caption, warning, textScale);
  message.set_name("manager-offline-message");
  message.set_line_wrap(true);
  message.set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(message, Gtk::PACK_EXPAND_WIDGET);
  // The handler reaches onRetry through `this`, so params_ must live as long as the button can be
  // clicked. An unset onRetry makes the click do nothing.
  Gtk::Button& retry = makeTextButton(params_.retrying ? "Retrying\u2026" : "Retry", ButtonLook::text, t, textScale,
                                      [this] {
                                        if (params_.onRetry) params_.onRetry();
                                      },
                                      warning);
  retry.set_name("manager-offline-retry");
  retry.set_sensitive(!params_.retrying);
  retry.set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(retry, Gtk::PACK_SHRINK);
  add(*row);
  row->show_all();
  setAccessible(*this, text, Atk::ROLE_NOTIFICATION);
}

}  // namespace corvadel::manager

/*
 * Turns a memo status into an icon, a text and colours, and shows them in one row of widgets. A
 * fixed table gives each status its look, a pure function combines that with the caller's
 * parameters and the theme tokens, and the widget stores the result and pushes it into its
 * children. Updates and theme changes both replace the stored inputs and run the same apply step,
 * so the view follows from those inputs alone.
 */
#include "app/memo/memo_status_line.h"

namespace corvadel::memo {

namespace {

struct StatusLook {
  const char* icon;
  const char* text;
  enum class Tone { base, warning, error } tone;
};

// The toolkit icon theme has no cloud badges; these are its nearest outlined glyphs.
StatusLook lookOf(MemoStatus status) {
  using Tone = StatusLook::Tone;
  switch (status) {
    case MemoStatus::savedSynced: return {"emblem-ok-symbolic", "Saved \u00B7 synced", Tone::base};
    case MemoStatus::saving: return {"emblem-synchronizing-symbolic", "Saving\u2026", Tone::base};
    case MemoStatus::savedOnDevice: return {"computer-symbolic", "Saved on this device", Tone::base};
    case MemoStatus::waitingToSync: return {"send-to-symbolic", "Waiting to sync", Tone::base};
    case MemoStatus::offlineSavedOnDevice:
      return {"network-offline-symbolic", "Offline \u00B7 saved on this device", Tone::warning};
    case MemoStatus::syncError: return {"dialog-warning-symbolic", "Sync error", Tone::error};
    case MemoStatus::conflict: return {"emblem-important-symbolic", "Conflict", Tone::error};
  }
  // Reached by a value that no case matches, which a C++ enum can hold; running off the end of the
  // function would be undefined behaviour.
  return {"computer-symbolic", "Saved on this device", Tone::base};
}

}  // namespace

std::string memoStatusText(MemoStatus status) { return lookOf(status).text; }

MemoStatusPresentation memoStatusPresentation(const MemoStatusLineParams& params, const theme::MemoTokens& tokens) {
  const StatusLook look = lookOf(params.status);
  MemoStatusPresentation p;
  p.iconName = look.icon;
  // A detail that is present but empty still replaces the status's own text.
  p.text = params.detail ? *params.detail : std::string(look.text);
  switch (look.tone) {
    // The caller's colour counts only here; warning and error take theirs from the tokens.
    case StatusLook::Tone::base: p.color = params.color.value_or(tokens.colors.text); break;
    case StatusLook::Tone::warning:
      p.color = tokens.status.warning;
      p.fill = tokens.status.warningFill;
      break;
    case StatusLook::Tone::error:
      p.color = tokens.status.error;
      p.fill = tokens.status.errorFill;
      break;
  }
  // Must follow the switch, which assigns the whole colour. The fill keeps its own alpha.
  if (params.inactive) p.color.alpha = 0.6;
  p.tappable = look.tone != StatusLook::Tone::base && static_cast<bool>(params.onTap);
  return p;
}

MemoStatusLine::MemoStatusLine(const theme::MemoTokens& tokens, double textScale, MemoStatusLineParams params)
    : PaintedBox(true), tokens_(tokens), textScale_(textScale), params_(std::move(params)) {
  set_name("memo-status-line");
  // Read before the first apply(), which may set the button role; later calls go back to this one.
  plainRole_ = get_accessible()->get_role();
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_single_line_mode(true);
  label_.set_xalign(0);
  row_.pack_start(icon_, Gtk::PACK_SHRINK);
  row_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  row_.set_valign(Gtk::ALIGN_CENTER);
  add(row_);
  row_.show_all();
  signal_button_press_event().connect([this](GdkEventButton* event) {
    // GTK reports a double click as two plain presses and an extra GDK_2BUTTON_PRESS; the type
    // check keeps that extra event from tapping a third time.
    if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return false;
    if (!presentation_.tappable || !params_.onTap) return false;
    // An update() from inside the tap assigns params_, which would otherwise destroy the function
    // while it is running.
    auto tap = params_.onTap;  // the tap may update this line
    tap();
    return true;
  });
  apply();
}

// The row is a member: take it out while this box is still whole. A parent
// that owned the line has destroyed the box already, and the row with it.
MemoStatusLine::~MemoStatusLine() {
  if (gobj() && get_child()) remove();
}

void MemoStatusLine::update(MemoStatusLineParams params) {
  // Replaces the whole set: a detail, colour or tap that is not passed again is dropped.
  params_ = std::move(params);
  apply();
}

void MemoStatusLine::setTheme(const theme::MemoTokens& tokens, double textScale) {
  tokens_ = tokens;
  textScale_ = textScale;
  apply();
}

void MemoStatusLine::apply() {
  // Comes first, since the steps below and the press handler read the stored result.
  presentation_ = memoStatusPresentation(params_, tokens_);
  icon_.setIcon(presentation_.iconName);
  icon_.setColor(presentation_.color);
  setLabelText(label_, presentation_.text);
  styleLabel(label_, tokens_.type.caption, presentation_.color, textScale_);
  setFill(presentation_.fill);
  setCorners(tokens_.radii.control);
  // Padding goes with the fill, so the row's margins change when a status gains or loses its tint.
  const int h = presentation_.fill ? 6 : 0;
  const int v = presentation_.fill ? 2 : 0;
  row_.set_margin_start(h);
  row_.set_margin_end(h);
  row_.set_margin_top(v);
  row_.set_margin_bottom(v);
  setCursorName(presentation_.tappable ? "pointer" : "");
  get_accessible()->set_role(presentation_.tappable ? Atk::ROLE_PUSH_BUTTON : plainRole_);
  if (params_.tooltip) {
    if (get_tooltip_text().raw() != *params_.tooltip) set_tooltip_text(*params_.tooltip);
  } else if (get_has_tooltip()) {
    set_has_tooltip(false);
  }
}

}  // namespace corvadel::memo

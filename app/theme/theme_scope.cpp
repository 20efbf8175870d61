/*
 * Ties a token set to a widget by storing the scope's pointer as object data on it, which find
 * looks up by walking from a widget through its parents. setTheme records the new theme at once,
 * then either publishes its tokens directly or starts a tick callback that blends from_ into
 * shown_ frame by frame. After construction, a change of shown_ is followed by changed_, so
 * listeners read the new tokens.
 */
#include "app/theme/theme_scope.h"

#include <algorithm>

#include "core/support/errors.h"

namespace corvadel::theme {

namespace {

constexpr const char* kScopeKey = "corvadel-theme-scope";

}  // namespace

ThemeScope::ThemeScope(MemoTheme theme, double textScale)
    : theme_(std::move(theme)),
      from_(MemoTokensX::memo(theme_)),
      shown_(MemoTokensX::memo(theme_)),
      textScale_(textScale) {}

// The tick callback, the unmap handler and the object data hold a raw pointer to this scope, so
// they are withdrawn before the members go.
ThemeScope::~ThemeScope() {
  stopAnimation();
  unmapped_.disconnect();
  if (widget_) g_object_set_data(G_OBJECT(widget_->gobj()), kScopeKey, nullptr);
  changed_.clear();
}

void ThemeScope::attach(Gtk::Widget& widget) {
  stopAnimation();
  unmapped_.disconnect();
  if (widget_) g_object_set_data(G_OBJECT(widget_->gobj()), kScopeKey, nullptr);
  widget_ = &widget;
  g_object_set_data(G_OBJECT(widget.gobj()), kScopeKey, this);
  // A widget taken off screen gets no more frames: the animation ends there.
  unmapped_ = widget.signal_unmap().connect([this] {
    if (!animating()) return;
    stopAnimation();
    shown_ = MemoTokensX::memo(theme_);
    changed_.emit();
  });
}

ThemeScope* ThemeScope::find(const Gtk::Widget& widget) {
  for (GtkWidget* w = const_cast<GtkWidget*>(widget.gobj()); w; w = gtk_widget_get_parent(w)) {
    if (auto* scope = static_cast<ThemeScope*>(g_object_get_data(G_OBJECT(w), kScopeKey))) return scope;
  }
  return nullptr;
}

const MemoTokens& ThemeScope::memo(const Gtk::Widget& widget) {
  if (const ThemeScope* scope = find(widget)) return scope->tokens();
  throw StateError("The widget lies outside every theme");
}

void ThemeScope::setTheme(MemoTheme theme, double textScale) {
  const MemoTokens& target = MemoTokensX::memo(theme);
  // Setting the same theme again in mid-animation also counts as a change, because shown_ has not
  // reached the target; the easing then starts afresh from the shown tokens.
  const bool tokensChange = !(target == MemoTokensX::memo(theme_)) || !(shown_ == target);
  const bool scaleChanges = textScale != textScale_;
  theme_ = std::move(theme);
  textScale_ = textScale;
  if (!tokensChange) {
    if (scaleChanges) changed_.emit();
    return;
  }
  stopAnimation();
  if (!widget_ || !widget_->get_mapped()) {
    shown_ = MemoTokensX::memo(theme_);
    changed_.emit();
    return;
  }
  from_ = shown_;
  start_ = -1;
  tick_ = gtk_widget_add_tick_callback(widget_->gobj(), &ThemeScope::onTick, this, nullptr);
  if (scaleChanges) changed_.emit();
}

gboolean ThemeScope::onTick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
  auto* self = static_cast<ThemeScope*>(data);
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  // The first frame sets the start, so t is 0 there; 75 ms later it is 0.5.
  if (self->start_ < 0) self->start_ = now;
  const double t =
      std::min(1.0, double(now - self->start_) / double(std::chrono::microseconds(kAnimation).count()));
  const MemoTokens& target = MemoTokensX::memo(self->theme_);
  if (t >= 1.0) {
    // Returning G_SOURCE_REMOVE drops the callback, so its id is cleared first: a listener that
    // calls setTheme from changed_ then does not remove it a second time.
    self->tick_ = 0;
    self->shown_ = target;
    self->changed_.emit();
    return G_SOURCE_REMOVE;
  }
  self->shown_ = self->from_.lerp(&target, t);
  self->changed_.emit();
  return G_SOURCE_CONTINUE;
}

void ThemeScope::stopAnimation() {
  if (tick_ && widget_) gtk_widget_remove_tick_callback(widget_->gobj(), tick_);
  tick_ = 0;
}

}  // namespace corvadel::theme

// The memo's keyboard shortcuts: which key with which modifiers runs which
// command. A key is matched on the unshifted key value of its hardware key
// code (so Ctrl+Shift+7 is "7" with Control and Shift whatever the layout
// makes of the shifted key), and only with exactly the listed modifiers:
// Caps Lock and Num Lock are ignored, Super, Hyper and Meta refuse the key.
//
// The table is pure; `memoShortcutForEvent` reads the display's key map and
// so runs on the GTK main thread.
#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <string_view>

namespace corvadel::app {

enum class MemoShortcut {
  escape,
  bold,
  italic,
  underline,
  strikethrough,
  numberedList,
  bulletList,
  checklist,
  link,
  toggleChecklist,
  save,
  leave,
  reopenLast,
  togglePin,
  reminder,
  cyclePaperColor,
  print,
  openManager,
  moveToTrash,
  caretMenu,
  taller,
  shorter,
  wider,
  narrower,
};

inline constexpr int kMemoShortcutCount = 24;
inline constexpr double kMemoGridStep = 16;

// The modifiers a shortcut names.
enum MemoShortcutModifier : unsigned {
  kMemoControl = 1,
  kMemoShift = 2,
  kMemoAlt = 4,
};

std::string_view memoShortcutName(MemoShortcut shortcut);

// The shortcut of an unshifted key value held with exactly `modifiers`.
std::optional<MemoShortcut> memoShortcutFor(guint unshiftedKeyval, unsigned modifiers);

// Control, Shift and Alt of a key event's state; none when Super, Hyper or
// Meta is held. Meta that shares Alt's modifier (as on most PC key maps)
// counts as Alt.
std::optional<unsigned> memoShortcutModifiers(GdkKeymap* keymap, GdkModifierType state);

// The key value of the event's hardware key code at the base level of its group.
guint memoUnshiftedKeyval(GdkKeymap* keymap, const GdkEventKey& event);

std::optional<MemoShortcut> memoShortcutForEvent(const GdkEventKey& event);

}  // namespace corvadel::app

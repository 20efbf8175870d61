/*
 * Turns a GDK key event into a memo command by way of one constant table. memoShortcutForEvent
 * first reduces the event's state to Control, Shift and Alt, then finds the key value without
 * Shift, and looks the pair up. A refused modifier ends the path before the table is read. The
 * same table supplies the display names, so a changed binding and its label stay together in one
 * row.
 */
#include "app/editor/note_editor_shortcuts.h"

#include <array>

namespace corvadel::app {
namespace {

struct Binding {
  guint keyval;
  unsigned modifiers;
  MemoShortcut shortcut;
  std::string_view name;
};

constexpr unsigned kCtrl = kMemoControl;
constexpr unsigned kCtrlShift = kMemoControl | kMemoShift;
constexpr unsigned kCtrlAlt = kMemoControl | kMemoAlt;

// There are 25 rows for 24 commands, since Ctrl+Enter is listed for both the main and the keypad
// key. Letters are given as lower-case key values, because that is what the lookup receives.
constexpr std::array<Binding, 25> kBindings{{
    {GDK_KEY_Escape, 0, MemoShortcut::escape, "Escape"},
    {GDK_KEY_b, kCtrl, MemoShortcut::bold, "Ctrl+B"},
    {GDK_KEY_i, kCtrl, MemoShortcut::italic, "Ctrl+I"},
    {GDK_KEY_u, kCtrl, MemoShortcut::underline, "Ctrl+U"},
    {GDK_KEY_x, kCtrlShift, MemoShortcut::strikethrough, "Ctrl+Shift+X"},
    {GDK_KEY_7, kCtrlShift, MemoShortcut::numberedList, "Ctrl+Shift+7"},
    {GDK_KEY_8, kCtrlShift, MemoShortcut::bulletList, "Ctrl+Shift+8"},
    {GDK_KEY_9, kCtrlShift, MemoShortcut::checklist, "Ctrl+Shift+9"},
    {GDK_KEY_k, kCtrl, MemoShortcut::link, "Ctrl+K"},
    {GDK_KEY_Return, kCtrl, MemoShortcut::toggleChecklist, "Ctrl+Enter"},
    {GDK_KEY_KP_Enter, kCtrl, MemoShortcut::toggleChecklist, "Ctrl+Enter"},
    {GDK_KEY_s, kCtrl, MemoShortcut::save, "Ctrl+S"},
    {GDK_KEY_w, kCtrl, MemoShortcut::leave, "Ctrl+W"},
    {GDK_KEY_t, kCtrlShift, MemoShortcut::reopenLast, "Ctrl+Shift+T"},
    {GDK_KEY_t, kCtrl, MemoShortcut::togglePin, "Ctrl+T"},
    {GDK_KEY_r, kCtrl, MemoShortcut::reminder, "Ctrl+R"},
    {GDK_KEY_c, kCtrlShift, MemoShortcut::cyclePaperColor, "Ctrl+Shift+C"},
    {GDK_KEY_p, kCtrl, MemoShortcut::print, "Ctrl+P"},
    {GDK_KEY_m, kCtrl, MemoShortcut::openManager, "Ctrl+M"},
    {GDK_KEY_Delete, kCtrl, MemoShortcut::moveToTrash, "Ctrl+Delete"},
    {GDK_KEY_F10, kMemoShift, MemoShortcut::caretMenu, "Shift+F10"},
    {GDK_KEY_Up, kCtrlAlt, MemoShortcut::taller, "Ctrl+Alt+Up"},
    {GDK_KEY_Down, kCtrlAlt, MemoShortcut::shorter, "Ctrl+Alt+Down"},
    {GDK_KEY_Right, kCtrlAlt, MemoShortcut::wider, "Ctrl+Alt+Right"},
    {GDK_KEY_Left, kCtrlAlt, MemoShortcut::narrower, "Ctrl+Alt+Left"},
}};

}  // namespace

std::string_view memoShortcutName(MemoShortcut shortcut) {
  for (const Binding& b : kBindings) {
    // The first matching row wins, which does not matter for the two Ctrl+Enter rows as they share
    // a name. A command without a row gives an empty view.
    if (b.shortcut == shortcut) return b.name;
  }
  return {};
}

std::optional<MemoShortcut> memoShortcutFor(guint unshiftedKeyval, unsigned modifiers) {
  for (const Binding& b : kBindings) {
    // Modifiers must be equal, not just contained: T with 1 pins, T with 3 (Control and Shift)
    // reopens, and B with 3 matches nothing.
    if (b.keyval == unshiftedKeyval && b.modifiers == modifiers) return b.shortcut;
  }
  return std::nullopt;
}

// No value means that the key is refused, while 0 means that no modifier is held, which Escape
// needs. Control with Alt gives 1 | 4 = 5.
std::optional<unsigned> memoShortcutModifiers(GdkKeymap* keymap, GdkModifierType state) {
  auto refused = static_cast<unsigned>(GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK);
  if (keymap && (state & GDK_META_MASK)) {
    // X11 reports Meta beside Alt whenever both sit on the same real modifier.
    GdkModifierType meta = GDK_META_MASK;
    gdk_keymap_map_virtual_modifiers(keymap, &meta);
    if ((meta & GDK_MOD1_MASK) && (state & GDK_MOD1_MASK)) refused &= ~static_cast<unsigned>(GDK_META_MASK);
  }
  if (state & refused) return std::nullopt;
  unsigned modifiers = 0;
  if (state & GDK_CONTROL_MASK) modifiers |= kMemoControl;
  if (state & GDK_SHIFT_MASK) modifiers |= kMemoShift;
  if (state & GDK_MOD1_MASK) modifiers |= kMemoAlt;
  return modifiers;
}

guint memoUnshiftedKeyval(GdkKeymap* keymap, const GdkEventKey& event) {
  guint keyval = 0;
  // The state is passed as 0 so that Shift does not choose the symbol, while the event's group
  // keeps the active layout.
  if (keymap && gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode, static_cast<GdkModifierType>(0),
                                                    event.group, &keyval, nullptr, nullptr, nullptr)) {
    return keyval;
  }
  // Without a translation, lower-casing still undoes Shift for letters.
  return gdk_keyval_to_lower(event.keyval);
}

std::optional<MemoShortcut> memoShortcutForEvent(const GdkEventKey& event) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(event.window ? gdk_window_get_display(event.window)
                                                                : gdk_display_get_default());
  std::optional<unsigned> modifiers = memoShortcutModifiers(keymap, static_cast<GdkModifierType>(event.state));
  if (!modifiers) return std::nullopt;
  return memoShortcutFor(memoUnshiftedKeyval(keymap, event), *modifiers);
}

}  // namespace corvadel::app

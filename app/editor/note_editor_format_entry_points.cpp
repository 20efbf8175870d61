// The commands of the formatting pill and the text style panel that the
// memo menus call; they do nothing until those features fill them.
#include "app/editor/note_editor.h"

namespace corvadel::app {

void NoteEditorState::_showTextStylePanel(platform::Point) {}
void NoteEditorState::_hideTextStylePanel() {}
bool NoteEditorState::textStylePanelOpen() const noexcept { return false; }
void NoteEditorState::_hidePill() {}
bool NoteEditorState::_dismissPill() { return false; }
void NoteEditorState::_formatFromMenu(FormatMark) {}
Task<void> NoteEditorState::_showInlineFormats(std::optional<std::string>) { co_return; }
Task<void> NoteEditorState::_showLineFormats() { co_return; }

}  // namespace corvadel::app

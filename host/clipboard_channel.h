// The clipboard channel: serves the desktop clipboard's RTF to the
// application logic, which cannot read that target itself.
#pragma once

#include <string>

#include "core/support/json.h"
#include "core/support/task.h"
#include "platform/engine.h"

namespace corvadel::host {

inline constexpr const char* kClipboardChannel = "corvadel/clipboard";

// Sets up "corvadel/clipboard" on one engine. Its one method, "getRtf", takes
// no argument and answers the CLIPBOARD selection's "text/rtf" contents as a
// text (the bytes as they are, up to the first zero byte), or null when the
// clipboard offers no RTF, the offer is empty or its owner does not answer.
// Any other method throws platform::MethodNotImplemented.
void register_clipboard_channel(platform::Engine& engine);

// The channel's handler of method calls.
Task<Json> clipboard_method_call(Executor& executor, std::string method, Json argument);

}  // namespace corvadel::host

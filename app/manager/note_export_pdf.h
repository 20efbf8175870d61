// The printable form of a note: a PDF of its title and blocks in Noto Sans
// (with Noto Sans Symbols 2 for the characters it lacks, both embedded as
// TrueType subsets), laid out over as many pages of the chosen format as
// the text needs. No marks are drawn. A pure function of the note; the fonts
// are loaded anew for every document, so calls on several threads at once
// share nothing.
#pragma once

#include <string>

#include "core/document/local_note.h"
#include "core/support/executor.h"
#include "core/support/task.h"
#include "platform/print_service.h"

namespace corvadel::app {

using platform::PrintPageFormat;

// The PDF's bytes. Throws StateError "The printable note could not be
// written: " and cairo's reason when the PDF cannot be made, and
// std::system_error when a font file cannot be read.
std::string printableNotePdf(const LocalNote& note, const PrintPageFormat& format);

// The same on a background thread, resuming on `executor`.
Task<std::string> printableNote(Executor& executor, LocalNote note, PrintPageFormat format);

}  // namespace corvadel::app

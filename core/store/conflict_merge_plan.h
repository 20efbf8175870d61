// The paragraph-by-paragraph merge of two versions of one note. Paragraphs
// are matched by block id, never by their text. The first version is called
// "local" and the second "server"; the merged order is the second version's,
// with each paragraph only the first version has placed right after the
// shared paragraph that came before it there (at the top when none did).
//
// A plan is a plain mutable value owned by whoever built it: the merge
// dialog ticks `useLocal`, `keep` and `useLocalTitle` in place. Pure; no
// store access.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/document/document.h"

namespace corvadel {

enum class ParagraphOrigin { both, localOnly, serverOnly };

struct ParagraphChoice {
  std::string id;
  ParagraphOrigin origin = ParagraphOrigin::both;
  std::optional<NoteBlock> local;   // present for both and localOnly
  std::optional<NoteBlock> server;  // present for both and serverOnly
  bool useLocal = false;  // for both: take the first version's block
  bool keep = true;       // for one-sided paragraphs: keep it

  // Both sides hold the id and their blocks write the same compact JSON
  // (kind, checked flag, runs and marks all agree).
  bool identical() const;
  bool needsChoice() const { return !identical(); }
};

class ConflictMergePlan {
 public:
  static ConflictMergePlan build(const NoteDocument& localDocument, std::string localTitle,
                                 const NoteDocument& serverDocument, std::string serverTitle);

  // The merged document from the choices as they stand. FormatError "Keep at
  // least one paragraph" when nothing is taken, or the document's own
  // failure ("Document exceeds v1 size limit").
  NoteDocument document() const;

  bool titleDiffers() const { return localTitle != serverTitle; }

  std::string localTitle;
  std::string serverTitle;
  std::vector<ParagraphChoice> choices;
  bool useLocalTitle = false;
};

}  // namespace corvadel

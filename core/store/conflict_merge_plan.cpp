/*
 * Builds the list of paragraph choices for two versions of a note and turns the choices back into
 * one document. build first walks the local version to hang each local-only block on the shared
 * block before it, then walks the server version and emits the choices in that order. document
 * only reads the choices, so it can be called again after each change to them.
 */
#include "core/store/conflict_merge_plan.h"

#include <map>
#include <set>

#include "core/support/errors.h"
#include "core/support/json.h"

namespace corvadel {

bool ParagraphChoice::identical() const {
  return origin == ParagraphOrigin::both && local && server &&
         writeCompact(local->toJson()) == writeCompact(server->toJson());
}

ConflictMergePlan ConflictMergePlan::build(const NoteDocument& localDocument, std::string localTitle,
                                           const NoteDocument& serverDocument, std::string serverTitle) {
  // These pointers into localDocument serve only during this call; the plan receives copies of the
  // blocks.
  std::map<std::string, const NoteBlock*> localById;
  for (const NoteBlock& block : localDocument.blocks()) localById.emplace(block.id(), &block);
  std::set<std::string> serverIds;
  for (const NoteBlock& block : serverDocument.blocks()) serverIds.insert(block.id());

  // Each block only the first version has joins the group of the nearest
  // shared block before it there; the head group has none.
  std::vector<const NoteBlock*> head;
  // An anchor is always an id of the server version, so the walk below reaches every group. With
  // local a, x, b and server b, a, block x hangs on a and the result is b, a, x.
  std::map<std::string, std::vector<const NoteBlock*>> anchored;
  std::optional<std::string> anchor;
  for (const NoteBlock& block : localDocument.blocks()) {
    if (serverIds.contains(block.id())) {
      anchor = block.id();
    } else if (anchor) {
      anchored[*anchor].push_back(&block);
    } else {
      head.push_back(&block);
    }
  }

  ConflictMergePlan plan;
  plan.localTitle = std::move(localTitle);
  plan.serverTitle = std::move(serverTitle);
  const auto addLocalOnly = [&](const std::vector<const NoteBlock*>& blocks) {
    for (const NoteBlock* block : blocks) {
      plan.choices.push_back(ParagraphChoice{block->id(), ParagraphOrigin::localOnly, *block, std::nullopt});
    }
  };
  addLocalOnly(head);
  for (const NoteBlock& block : serverDocument.blocks()) {
    const auto local = localById.find(block.id());
    if (local != localById.end()) {
      plan.choices.push_back(ParagraphChoice{block.id(), ParagraphOrigin::both, *local->second, block});
    } else {
      plan.choices.push_back(ParagraphChoice{block.id(), ParagraphOrigin::serverOnly, std::nullopt, block});
    }
    // Comes after the anchor's own choice, which puts the group right behind it.
    if (const auto group = anchored.find(block.id()); group != anchored.end()) addLocalOnly(group->second);
  }
  return plan;
}

NoteDocument ConflictMergePlan::document() const {
  std::vector<NoteBlock> taken;
  // The origin decides which optional is read without a test, so it must agree with the sides that
  // are present. useLocal has no effect on one-sided choices, nor keep on shared ones.
  for (const ParagraphChoice& choice : choices) {
    switch (choice.origin) {
      case ParagraphOrigin::both:
        taken.push_back(choice.useLocal ? *choice.local : *choice.server);
        break;
      case ParagraphOrigin::localOnly:
        if (choice.keep) taken.push_back(*choice.local);
        break;
      case ParagraphOrigin::serverOnly:
        if (choice.keep) taken.push_back(*choice.server);
        break;
    }
  }
  if (taken.empty()) throw FormatError("Keep at least one paragraph");
  return NoteDocument(std::move(taken));
}

}  // namespace corvadel

/*
 * Translates between paper colours and their older names by scanning one table in both directions.
 * Seven rows cover six colours because cloud has two older names, so gray reads as cloud and cloud
 * writes as sand. A name outside the table throws and does not fall back to the default colour.
 */
#include "core/document/paper_colors.h"

#include <algorithm>
#include <utility>

#include "core/support/errors.h"

namespace corvadel {
namespace {

constexpr const char* kInvalid = "Invalid paper color";

using Pair = std::pair<std::string_view, std::string_view>;

// (paper colour, older name); toLegacy reads the first row of each colour.
constexpr std::array<Pair, 7> kLegacy = {{{"butter", "yellow"},
                                          {"peach", "rose"},
                                          {"sage", "sage"},
                                          {"sky", "blue"},
                                          {"lilac", "lavender"},
                                          {"cloud", "sand"},
                                          {"cloud", "gray"}}};

}  // namespace

bool PaperColors::isPaperColor(std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string PaperColors::toLegacy(std::string_view name) {
  for (const auto& [paper, legacy] : kLegacy) {
    if (paper == name) return std::string(legacy);
  }
  throw FormatError(kInvalid);
}

// Older names appear once each in the table, so row order does not matter in this direction.
std::string PaperColors::fromLegacy(std::string_view legacyName) {
  for (const auto& [paper, legacy] : kLegacy) {
    if (legacy == legacyName) return std::string(paper);
  }
  throw FormatError(kInvalid);
}

}  // namespace corvadel

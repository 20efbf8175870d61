// The six paper colour names a note may have, and the older names that earlier
// files and the sync wire still carry.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace corvadel {

class PaperColors {
 public:
  PaperColors() = delete;

  // The paper colour names, in their defined order.
  static constexpr std::array<std::string_view, 6> names = {"butter", "peach", "sage",
                                                            "sky",    "lilac", "cloud"};
  // The colour of a note that has none of its own.
  static constexpr std::string_view defaultName = "butter";

  // True for exactly one of `names`.
  static bool isPaperColor(std::string_view name);

  // The older name of a paper colour: butter yellow, peach rose, sage sage,
  // sky blue, lilac lavender, cloud sand. Anything else throws FormatError
  // "Invalid paper color".
  static std::string toLegacy(std::string_view name);

  // The paper colour of an older name: yellow butter, rose peach, sage sage,
  // blue sky, lavender lilac, sand and gray cloud. Anything else (the current
  // names other than sage included) throws FormatError "Invalid paper color".
  static std::string fromLegacy(std::string_view legacyName);
};

}  // namespace corvadel

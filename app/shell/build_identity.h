// The build's identity as the Manager shows it and compares it with updates.
#pragma once

namespace corvadel::app {

inline constexpr int releaseBuildNumber = 68;
// "·" is U+00B7 MIDDLE DOT.
inline constexpr const char* appVersionLabel = "v0.1.48 \u00b7 Build 68";

}  // namespace corvadel::app

#pragma once

#include <filesystem>

namespace corvadel::testing {

// The source and build trees this test program was built from. They live in
// one generated file of the build tree rather than in every test's compile
// line, so a second checkout of the same code reuses the compiler cache for
// everything else.
const std::filesystem::path& sourceTree();
const std::filesystem::path& buildTree();

}  // namespace corvadel::testing

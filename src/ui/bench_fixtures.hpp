#pragma once
// The fixed inputs of the parser and redactor benchmarks. The secrets in them are fakes in
// the shape of real vendor keys, so the redactor has something to find.

#include <array>
#include <string_view>

namespace dz::ui::bench_fixtures {

// Tool-argument texts the parser has to repair: 77, 58, 54, 68 and 84 bytes.
extern const std::array<std::string_view, 5> kParserFixtures;
// Texts for the secret redactor: 81, 80, 79, 77 and 80 bytes; the fourth holds no secret.
extern const std::array<std::string_view, 5> kRedactorFixtures;

} // namespace dz::ui::bench_fixtures

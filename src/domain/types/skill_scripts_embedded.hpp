#pragma once
// The built-in documentation skill's scripts, the files of src/domain/types/skill_scripts/
// copied byte for byte into the engine when it is built (cmake/DzEmbedFiles.cmake).

#include <string_view>

namespace dz::domain::types::embedded {

std::string_view scaffold_docs_mjs();
std::string_view docs_check_mjs();
std::string_view docs_roll_mjs();

} // namespace dz::domain::types::embedded

// Keeps the layer library non-empty while its folder is still being filled.
namespace dz::ui {}

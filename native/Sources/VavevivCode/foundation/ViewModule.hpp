#pragma once
// The views that need a heavy Qt library of their own (the web preview's Qt WebEngine, the PDF
// view's Qt Pdf) are built as modules that the program loads the first time such a view is
// shown, so the program links neither library: a program that never previews or opens a PDF
// maps none of it and starts faster.

#include <expected>
#include <string>

namespace vaveviv::app {

// Loads `moduleName` from beside the program (the build tree) or from the installed layout's
// lib/vavevivcode, both found from the program's own path, never the current folder, and
// returns its entry point `entrySymbol`; the reason in one line when it cannot. The module is
// never closed: the library it brings may keep threads and handlers to the end.
std::expected<void*, std::string> loadViewModule(const char* moduleName, const char* entrySymbol);

} // namespace vaveviv::app

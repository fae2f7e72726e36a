// The core benchmarks' headers and the Qt headers of the window benchmarks, compiled once for
// all of those.
#include "pch.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextDocument>

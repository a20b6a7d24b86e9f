#pragma once
// Readable QString values in test failures. Every test file of the folder includes it, so that all of them
// print QString the same way.

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

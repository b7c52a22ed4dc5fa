// Text and path helpers shared by the document code. Text is UTF-8 inside; UTF-16 only at
// the file-system calls of platforms that take wide paths.
#pragma once

#include <string>

namespace quirra {

// Removes leading and trailing bytes of value 32 or less; never a byte of a multi-byte sequence.
std::string trimSpaces(const std::string& text);
// Case-insensitive for ASCII letters only; false when text is shorter than suffix.
bool endsWithNoCase(const std::string& text, const std::string& suffix);

// UTF-8 to UTF-16 (invalid UTF-8 falls back to the system code page where there is one)
// and back. Empty gives empty.
std::wstring utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::wstring& text);

// Paths: "/" and "\" both separate.
std::string parentFolder(const std::string& path);
std::string fileNameOf(const std::string& path);
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace quirra

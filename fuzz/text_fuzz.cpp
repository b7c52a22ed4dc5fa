// Text from outside: file names, passwords and parameter texts of any bytes, through the
// UTF-8 decoder, the UTF-16/32 conversions, the display-ASCII conversion, the path helpers
// and the natural order of picture names. Besides the sanitizers, the properties every caller relies on are checked.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "doc/folder_doc.h"
#include "doc/text.h"
#include "render/text.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool isValidScalar(uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quirra;
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The decoder moves forward on every call and ends exactly at the end.
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t before = pos;
        decodeUtf8(text, pos);
        require(pos > before && pos <= text.size());
    }
    require(decodeUtf8(text, pos) == 0 && pos == text.size());

    // Glyph lookup scans the accent table per character: measured texts are labels, so a
    // prefix of label length keeps the runs fast.
    const float width = measureText(std::string_view(text).substr(0, 256), 24.f);
    require(std::isfinite(width) && width >= 0.f);

    // Only printable ASCII, at most 48 characters and "...".
    const std::string shown = asciiForDisplay(text);
    require(shown.size() <= 52);
    for (char c : shown) require(c >= 32 && c <= 126);

    // Conversions: what the wide text holds comes back unchanged through UTF-8.
    const std::wstring wide = utf8ToWide(text);
    require(wide.size() <= text.size());
    for (wchar_t c : wide) require(isValidScalar(static_cast<uint32_t>(c)));
    const std::string narrow = wideToUtf8(wide);
    require(utf8ToWide(narrow) == wide);
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) require(narrow == text);

    // The bytes as 32-bit characters of any value: invalid ones become U+FFFD.
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (!raw.empty()) std::memcpy(raw.data(), data, raw.size() * sizeof(wchar_t));
    const std::wstring back = utf8ToWide(wideToUtf8(raw));
    require(back.size() == raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<uint32_t>(raw[i]);
        require(static_cast<uint32_t>(back[i]) == (isValidScalar(c) ? c : 0xFFFDu));
    }

    // Trimming cuts only bytes of value 32 or less, from the ends.
    const std::string trimmed = trimSpaces(text);
    require(text.find(trimmed) != std::string::npos);
    if (!trimmed.empty()) {
        require(static_cast<unsigned char>(trimmed.front()) > 32 && static_cast<unsigned char>(trimmed.back()) > 32);
    }

    // Paths: the file name is the tail after the last separator; the folder comes before it.
    const std::string name = fileNameOf(text);
    require(name.find_first_of("/\\") == std::string::npos);
    require(text.size() >= name.size() && text.compare(text.size() - name.size(), name.size(), name) == 0);
    const std::string folder = parentFolder(text);
    require(folder.size() <= text.size() && text.compare(0, folder.size(), folder) == 0);
    const std::string joined = joinPath(folder, name);
    require(fileNameOf(joined) == name);
    require(endsWithNoCase(joined, name));

    // Names as a picture folder orders them (the bytes split at NUL into a few names):
    // naturalCompare must be a total order, or sorting a folder's listing goes wrong.
    std::vector<std::string> names;
    for (size_t start = 0; names.size() < 6;) {
        const size_t end = std::min(text.find('\0', start), text.size());
        names.push_back(text.substr(start, end - start));
        if (end >= text.size()) break;
        start = end + 1;
    }
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const std::string& a : names) {
        require(naturalCompare(a, a) == 0);
        for (const std::string& b : names) {
            const int ab = sign(naturalCompare(a, b));
            require(ab == -sign(naturalCompare(b, a)));
            require((ab == 0) == (a == b));
            for (const std::string& c : names) {
                if (ab < 0 && naturalCompare(b, c) < 0) require(naturalCompare(a, c) < 0);
            }
        }
    }
    return 0;
}

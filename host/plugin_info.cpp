// Identity, capabilities, thumbnail and the parameter table, read through the wrappers, and
// their deterministic text forms (the same on Linux and Windows builds).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "ffgl_host.h"

namespace qhost {
namespace {

// Queries a plugin for its identity, capabilities, thumbnail and parameters, and turns the answers
// into text. readPluginInfo() and readParamTable() copy what they get into plain structs, with
// caps on lengths and counts, and note a failed query by a flag or a fallback value instead of
// stopping. The format functions work on those copies alone and make no plugin calls. Instance
// builds its parameter table with readParamTable().
constexpr size_t kMaxText = 1 << 16;

// Stops at max even when no terminator is found, which lets it read fixed-size fields that may be
// filled to the last byte. Null gives an empty string.
std::string boundedText(const char* p, size_t max = kMaxText) {
    if (!p) return std::string();
    size_t n = 0;
    while (n < max && p[n] != '\0') ++n;
    return std::string(p, n);
}

// Printable ASCII as it is, anything else as \xNN.
std::string escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else if (c == '\\') {
            // The backslash is doubled so that a literal \x0A in a name can be told from an
            // escaped line break.
            out += "\\\\";
        } else if (c >= 0x80) {
            out.push_back(static_cast<char>(c));  // UTF-8 passes through
        } else {
            static const char* hex = "0123456789ABCDEF";
            out += "\\x";
            // High nibble first: the byte 0x0A gives '0' and then 'A'. Escaping line breaks this
            // way keeps a value on one output line.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string u32(uint64_t v) { return std::to_string(v); }

// Display width in columns (UTF-8 continuation bytes do not count).
size_t columns(const std::string& s) {
    size_t n = 0;
    // For "é", stored as C3 A9, the first byte counts and A9 does not, as its top bits are 10. The
    // result is 1.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Never cuts: text already as wide as the column comes back unchanged, with no space after it.
std::string pad(const std::string& s, size_t width) {
    const size_t w = columns(s);
    return w >= width ? s : s + std::string(width - w, ' ');
}

}  // namespace

std::string formatFloat(float v) {
    // NaN is the one value unequal to itself. Catching it here gives one spelling whatever its
    // sign bit.
    if (v != v) return "nan";
    char buf[64];
    // to_chars without a precision writes the shortest text that reads back as the same float and
    // ignores the locale, so 0.1f prints as 0.1.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    if (res.ec != std::errc()) return "?";
    std::string s(buf, res.ptr);
    // Negative zero compares equal to zero, so both print alike.
    if (s == "-0") s = "0";
    return s;
}

std::string pluginTypeName(uint32_t type) {
    switch (type) {
        case abi::kPluginTypeEffect: return "effect";
        case abi::kPluginTypeSource: return "source";
        case abi::kPluginTypeMixer: return "mixer";
        default: return "unknown";
    }
}

std::string capabilityName(uint32_t code) {
    switch (code) {
        case abi::kCap16BitVideo: return "16-bit video";
        case abi::kCap24BitVideo: return "24-bit video";
        case abi::kCap32BitVideo: return "32-bit video";
        case abi::kCapProcessFrameCopy: return "process frame copy";
        case abi::kCapProcessOpenGL: return "process OpenGL";
        case abi::kCapSetTime: return "set time";
        case abi::kCapMinInputs: return "minimum inputs";
        case abi::kCapMaxInputs: return "maximum inputs";
        case abi::kCapTopLeftTextureOrientation: return "top-left texture orientation";
        // An unknown code keeps its number, so it can still be identified in the listing.
        default: return "capability " + std::to_string(code);
    }
}

std::string paramTypeName(uint32_t type) {
    switch (type) {
        case abi::kTypeBoolean: return "boolean";
        case abi::kTypeEvent: return "event";
        case abi::kTypeRed: return "red";
        case abi::kTypeGreen: return "green";
        case abi::kTypeBlue: return "blue";
        case abi::kTypeXPos: return "x position";
        case abi::kTypeYPos: return "y position";
        case abi::kTypeStandard: return "standard";
        case abi::kTypeOption: return "option";
        case abi::kTypeBuffer: return "buffer";
        case abi::kTypeInteger: return "integer";
        case abi::kTypeFile: return "file";
        case abi::kTypeText: return "text";
        case abi::kTypeHue: return "hue";
        case abi::kTypeSaturation: return "saturation";
        case abi::kTypeBrightness: return "brightness";
        case abi::kTypeAlpha: return "alpha";
        // No number is given here, because formatParamTable() appends it in parentheses for every
        // type.
        default: return "type";
    }
}

// Joins the names of the set flags with "|", and gives "none" when no bit is set.
std::string eventFlagsText(uint64_t flags) {
    std::string out;
    auto add = [&](const char* s) {
        if (!out.empty()) out += "|";
        out += s;
    };
    if (flags & abi::kEventVisibility) add("visibility");
    if (flags & abi::kEventDisplayName) add("display name");
    if (flags & abi::kEventValue) add("value");
    if (flags & abi::kEventElements) add("elements");
    // The mask drops the low four bits and the remainder is shown in hex, so unnamed flags stay
    // visible. For 0x35 the remainder is 0x30.
    const uint64_t rest = flags & ~uint64_t{15};
    if (rest) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(rest));
        add(buf);
    }
    return out.empty() ? "none" : out;
}

// Splits each word from its top byte down, so 0x11223344 becomes 11 22 33 44. Shifts instead of a
// memory copy make the result independent of the machine's byte order.
std::vector<uint8_t> PluginInfoView::thumbnailRgba() const {
    std::vector<uint8_t> out(thumbnailWords.size() * 4);
    for (size_t i = 0; i < thumbnailWords.size(); ++i) {
        const uint32_t w = thumbnailWords[i];
        out[i * 4 + 0] = static_cast<uint8_t>(w >> 24);
        out[i * 4 + 1] = static_cast<uint8_t>(w >> 16);
        out[i * 4 + 2] = static_cast<uint8_t>(w >> 8);
        out[i * 4 + 3] = static_cast<uint8_t>(w);
    }
    return out;
}

PluginInfoView readPluginInfo(const PluginLibrary& lib, bool withThumbnail) {
    PluginInfoView v;
    const Result info = lib.getInfo();
    if (!info.pointerFailed()) {
        const auto* p = static_cast<const abi::PluginInfo*>(info.pointer());
        v.hasInfo = true;
        v.apiMajor = p->APIMajorVersion;
        v.apiMinor = p->APIMinorVersion;
        // The ID is exactly four characters without a terminator, so it is copied by length.
        v.uniqueId.assign(p->uniqueId, 4);
        // The name field holds 16 bytes, and a name that fills it has no terminator.
        v.name = boundedText(p->name, 16);
        v.pluginType = p->pluginType;
    }
    const Result ext = lib.getExtendedInfo();
    if (!ext.pointerFailed()) {
        const auto* p = static_cast<const abi::PluginExtendedInfo*>(ext.pointer());
        v.hasExtendedInfo = true;
        v.pluginMajor = p->pluginMajor;
        v.pluginMinor = p->pluginMinor;
        v.description = boundedText(p->description);
        v.about = boundedText(p->about);
        v.extendedDataSize = p->extendedDataSize;
        v.hasExtendedDataBlock = p->extendedDataBlock != nullptr;
    }
    // The order of this list is the order of the printed output. Each answer is stored raw, with
    // failure kept as a value for formatPluginInfo() to recognise.
    for (uint32_t cap : {0u, 1u, 2u, 3u, 4u, 5u, 10u, 11u, 16u})
        v.capabilities.push_back({cap, lib.getPluginCaps(cap).status()});
    if (withThumbnail) {
        abi::Thumbnail t{};
        // The first call passes no pixel buffer and only asks for the size. The limits hold the
        // allocation below to 4096 x 4096 words, which is 64 MiB.
        if (lib.getThumbnail(&t).succeeded() && t.width > 0 && t.height > 0 &&
            t.width <= 4096 && t.height <= 4096) {
            const uint32_t w = t.width, h = t.height;
            std::vector<uint32_t> words(static_cast<size_t>(w) * h);
            t.rgbaPixels = words.data();
            // The second answer must repeat the size, or the words would not match a w by h
            // layout. Nothing is stored in the view until then.
            if (lib.getThumbnail(&t).succeeded() && t.width == w && t.height == h) {
                v.hasThumbnail = true;
                v.thumbnailWidth = w;
                v.thumbnailHeight = h;
                v.thumbnailWords = std::move(words);
            }
        }
    }
    return v;
}

std::string formatPluginInfo(const PluginInfoView& v) {
    std::string s;
    auto line = [&](const char* key, const std::string& value) {
        // The key and its colon fill 18 columns, the same number by which the further capability
        // lines are indented below.
        s += pad(std::string(key) + ":", 18) + value + "\n";
    };
    if (v.hasInfo) {
        line("Name", escaped(v.name));
        line("Unique ID", escaped(v.uniqueId));
        line("API version", u32(v.apiMajor) + "." + u32(v.apiMinor));
        line("Type", u32(v.pluginType) + " (" + pluginTypeName(v.pluginType) + ")");
    } else {
        line("Plugin info", "(code 0 failed)");
    }
    if (v.hasExtendedInfo) {
        line("Plugin version", u32(v.pluginMajor) + "." + u32(v.pluginMinor));
        line("Description", escaped(v.description));
        line("About", escaped(v.about));
        line("Extended data",
             u32(v.extendedDataSize) + " bytes" + (v.hasExtendedDataBlock ? ", block" : ", no block"));
    } else {
        line("Extended info", "(code 13 failed)");
    }
    std::string caps;
    for (const auto& c : v.capabilities) {
        // All capabilities form one value with line breaks inside, so each line after the first
        // needs its own indent to stand under the value column.
        if (!caps.empty()) caps += "\n" + std::string(18, ' ');
        caps += pad(u32(c.code), 3) + pad(capabilityName(c.code), 30) + "= " +
                (c.answer == abi::kFailure ? std::string("failure") : u32(c.answer));
    }
    line("Capabilities", caps);
    if (v.hasThumbnail)
        line("Thumbnail", u32(v.thumbnailWidth) + " x " + u32(v.thumbnailHeight));
    else
        line("Thumbnail", "none");
    return s;
}

// Reads one entry for each index in ascending order, so an entry's position equals its index.
// Instance::param() relies on that. A failed query within an entry costs only that field, while a
// failed count gives an empty table.
std::vector<ParamInfo> readParamTable(const PluginLibrary& lib, void* inst) {
    std::vector<ParamInfo> table;
    const Result count = lib.getNumParameters(inst);
    if (count.failed()) return table;
    // Limits the loop whatever the plugin reports: a count of 5000 gives 1024 entries.
    const uint32_t n = std::min<uint32_t>(count.status(), 1024);
    for (uint32_t i = 0; i < n; ++i) {
        ParamInfo p;
        p.index = i;
        p.name = boundedText(lib.getParameterName(i, inst).text(), 1024);
        const Result type = lib.getParameterType(i, inst);
        p.typeOk = !type.failed();
        p.type = type.status();
        // Must be settled before the default is read, since the same raw answer is a pointer for
        // text and float bits for other types.
        p.isText = p.typeOk && abi::isTextType(p.type);
        const Result def = lib.getParameterDefault(i, inst);
        if (p.isText) {
            // A null default counts as empty text and not as a failure, as in Instance::getText().
            p.defaultOk = !def.pointerFailed() || def.pointer() == nullptr;
            p.defaultText = boundedText(def.text());
        } else {
            p.defaultOk = !def.failed();
            p.defaultValue = def.asFloat();
        }
        abi::GetRange range{};
        range.parameterNumber = i;
        if (lib.getRange(&range, inst).succeeded()) {
            p.rangeOk = true;
            p.minimum = range.range.min;
            p.maximum = range.range.max;
        }
        if (auto g = lib.readGetString(abi::kGetParameterGroup, i, inst)) {
            p.groupOk = true;
            p.group = *g;
        }
        const Result elements = lib.getNumParameterElements(i, inst);
        // The count is kept for every type, but names and values are fetched for options only.
        p.numElements = elements.failed() ? 0 : std::min<uint32_t>(elements.status(), 4096);
        if (p.type == abi::kTypeOption) {
            for (uint32_t e = 0; e < p.numElements; ++e) {
                abi::ElementRef ref{i, e};
                p.elementNames.push_back(
                    boundedText(lib.getParameterElementName(&ref, inst).text(), 1024));
                const Result value = lib.getParameterElementValue(&ref, inst);
                // An element without a value takes its position, so the third one gets 2. Pushing
                // in both cases keeps names and values the same length, which setValue() and
                // formatParamTable() need when they index both with one counter.
                p.elementValues.push_back(value.failed() ? static_cast<float>(e) : value.asFloat());
            }
        }
        const Result exts = lib.getNumFileExtensions(i, inst);
        const uint32_t numExt = exts.failed() ? 0 : std::min<uint32_t>(exts.status(), 256);
        for (uint32_t e = 0; e < numExt; ++e) {
            abi::ElementRef ref{i, e};
            p.fileExtensions.push_back(boundedText(lib.getFileExtension(&ref, inst).text(), 256));
        }
        const Result vis = lib.getParameterVisibility(i, inst);
        // A plugin that does not answer leaves the parameter visible, with usage 0 below.
        p.visibility = vis.failed() ? 1 : vis.status();
        const Result usage = lib.getParameterUsage(i, inst);
        p.usage = usage.failed() ? 0 : usage.status();
        const Result seps = lib.getNumElementSeparators(i, inst);
        p.numSeparators = seps.failed() ? 0 : seps.status();
        table.push_back(std::move(p));
    }
    return table;
}

// An exact match anywhere in the table beats one that ignores case. With "Mix" at 0 and "mix" at
// 1, "mix" finds 1 and "MIX" finds 0. No match gives -1.
int findParam(const std::vector<ParamInfo>& table, const std::string& name) {
    for (const auto& p : table)
        if (p.name == name) return static_cast<int>(p.index);
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string want = lower(name);
    for (const auto& p : table)
        if (lower(p.name) == want) return static_cast<int>(p.index);
    return -1;
}

// Builds every cell as text first, then measures the columns, then prints, because a column's
// width depends on all rows.
std::string formatParamTable(const std::vector<ParamInfo>& table) {
    const std::vector<std::string> head = {"Idx", "Name", "Type",  "Group", "Default",
                                           "Range", "Elem", "Vis", "Use", "Options / Extensions"};
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : table) {
        std::vector<std::string> r;
        r.push_back(u32(p.index));
        r.push_back(escaped(p.name));
        r.push_back(p.typeOk ? paramTypeName(p.type) + " (" + u32(p.type) + ")" : "failure");
        r.push_back(p.groupOk ? escaped(p.group) : "-");
        if (!p.defaultOk)
            r.push_back("failure");
        else if (p.isText)
            r.push_back("\"" + escaped(p.defaultText) + "\"");
        else
            r.push_back(formatFloat(p.defaultValue));
        r.push_back(p.rangeOk ? formatFloat(p.minimum) + " .. " + formatFloat(p.maximum) : "-");
        r.push_back(u32(p.numElements));
        r.push_back(u32(p.visibility));
        r.push_back(u32(p.usage));
        std::string extra;
        if (!p.elementNames.empty()) {
            for (size_t e = 0; e < p.elementNames.size(); ++e) {
                if (e) extra += ", ";
                extra += escaped(p.elementNames[e]);
                // A value is shown only where it differs from the position. Low = 0 and High = 5
                // print as "Low, High=5".
                if (p.elementValues[e] != static_cast<float>(e))
                    extra += "=" + formatFloat(p.elementValues[e]);
            }
        }
        if (!p.fileExtensions.empty()) {
            if (!extra.empty()) extra += "; ";
            extra += "extensions: ";
            for (size_t e = 0; e < p.fileExtensions.size(); ++e) {
                if (e) extra += ", ";
                extra += escaped(p.fileExtensions[e]);
            }
        }
        if (p.numSeparators) {
            if (!extra.empty()) extra += "; ";
            extra += u32(p.numSeparators) + " separators";
        }
        r.push_back(extra);
        rows.push_back(std::move(r));
    }
    std::vector<size_t> width(head.size());
    // Starting from the headings keeps a column at least as wide as its title, even for an empty
    // table.
    for (size_t c = 0; c < head.size(); ++c) width[c] = columns(head[c]);
    // Widths count columns and not bytes, as pad() does. A row must not have more cells than head,
    // or width would be indexed past its end.
    for (const auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], columns(r[c]));
    auto emit = [&](const std::vector<std::string>& r) {
        std::string line;
        for (size_t c = 0; c < r.size(); ++c) {
            // The last cell is not padded. When it is empty, the padding of the cells before it is
            // trimmed from the line end below.
            if (c + 1 == r.size())
                line += r[c];
            else
                line += pad(r[c], width[c]) + "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line + "\n";
    };
    std::string s = emit(head);
    std::vector<std::string> rule;
    // The dashes use the final widths, so this has to follow the measuring loops.
    for (size_t c = 0; c < head.size(); ++c) rule.push_back(std::string(width[c], '-'));
    s += emit(rule);
    for (const auto& r : rows) s += emit(r);
    return s;
}

}  // namespace qhost

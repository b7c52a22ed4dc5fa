// Parsing of session scripts (see script.h).
#include "script.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace qhost {

// Fills words and quoted in step, one flag per word. A blank or comment line succeeds with both
// empty; after a failure they hold the words completed before the open quote.
bool splitScriptLine(const std::string& line, std::vector<std::string>* words,
                     std::vector<bool>* quoted, std::string* error) {
    words->clear();
    quoted->clear();
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        while (i < n && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        // Tested at the start of a word only, so a#1 keeps its hash while a #1 ends after a.
        if (i >= n || line[i] == '#') break;
        std::string word;
        bool wasQuoted = false;
        // A word may mix plain and quoted parts: ab"c d" is the single word abc d, flagged as
        // quoted. An empty pair of quotes gives an empty word.
        while (i < n && !std::isspace(static_cast<unsigned char>(line[i]))) {
            if (line[i] == '"') {
                wasQuoted = true;
                ++i;
                bool closed = false;
                while (i < n) {
                    // A backslash before any other character stays as it is, so a quoted
                    // C:\clips\a.mov needs no doubling.
                    if (line[i] == '\\' && i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                        word.push_back(line[i + 1]);
                        i += 2;
                    } else if (line[i] == '"') {
                        closed = true;
                        ++i;
                        break;
                    } else {
                        word.push_back(line[i++]);
                    }
                }
                if (!closed) {
                    if (error) *error = "unterminated quote";
                    return false;
                }
            } else {
                word.push_back(line[i++]);
            }
        }
        words->push_back(word);
        quoted->push_back(wasQuoted);
    }
    return true;
}

// Stops at the first bad line. The commands before it remain in the list, so callers must look at
// the result before using them.
bool parseScript(const std::string& text, std::vector<ScriptCommand>* commands, std::string* error) {
    // verb -> minimum and maximum number of words after it (-1: any).
    static const std::map<std::string, std::pair<int, int>> kVerbs = {
        {"size", {2, 2}},    {"fps", {1, 1}},     {"create", {0, 0}},  {"set", {2, -1}},
        {"event", {1, -1}},  {"beat", {2, 2}},    {"tempo", {1, 2}},   {"frames", {1, 1}},
        {"run", {1, 1}},     {"sleep", {1, 1}},   {"until", {3, -1}},  {"print", {1, -1}},
        {"expect", {3, -1}}, {"capture", {0, -1}}, {"png", {1, 1}},    {"sheet", {1, 2}},
        {"destroy", {0, 0}},
    };
    commands->clear();
    size_t pos = 0;
    int lineNo = 0;
    // Position equal to the size is allowed so that empty text, or text ending in a newline, gets
    // one last empty line and leaves by the breaks below.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // Lines are cut at the newline, so files with Windows line ends still carry a carriage
        // return here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end + 1;
        ++lineNo;
        std::vector<std::string> words;
        std::vector<bool> quoted;
        std::string why;
        if (!splitScriptLine(line, &words, &quoted, &why)) {
            if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        }
        if (words.empty()) {
            if (end == text.size()) break;
            continue;
        }
        ScriptCommand c;
        c.line = lineNo;
        c.verb = words[0];
        // The cast to unsigned char matters: tolower is undefined for negative values, which plain
        // char can hold for non-ASCII bytes.
        std::transform(c.verb.begin(), c.verb.end(), c.verb.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        c.args.assign(words.begin() + 1, words.end());
        // Drops the verb's flag just as args drops the verb, so quoted[i] describes args[i].
        c.quoted.assign(quoted.begin() + 1, quoted.end());
        auto it = kVerbs.find(c.verb);
        if (it == kVerbs.end()) {
            if (error) *error = "line " + std::to_string(lineNo) + ": unknown command \"" + words[0] + "\"";
            return false;
        }
        const int count = static_cast<int>(c.args.size());
        // A negative maximum switches off the upper test. The minimums are also what makes reading
        // args[0] valid in the checks below and when the command runs.
        if (count < it->second.first || (it->second.second >= 0 && count > it->second.second)) {
            if (error)
                *error = "line " + std::to_string(lineNo) + ": wrong number of arguments for \"" +
                         c.verb + "\"";
            return false;
        }
        if (c.verb == "print") {
            static const char* kWhat[] = {"display", "name", "value", "events", "log", "params"};
            const std::string& what = c.args[0];
            if (std::find(std::begin(kWhat), std::end(kWhat), what) == std::end(kWhat)) {
                if (error) *error = "line " + std::to_string(lineNo) + ": print what? \"" + what + "\"";
                return false;
            }
            const bool needsName = what == "display" || what == "name" || what == "value";
            // One comparison catches both mistakes: "print value" without a name and "print
            // events" with an extra word.
            if (needsName != (count >= 2)) {
                if (error)
                    *error = "line " + std::to_string(lineNo) + ": print " + what +
                             (needsName ? " needs a parameter name" : " takes no name");
                return false;
            }
        }
        if (c.verb == "expect" && c.args[0] != "display" && c.args[0] != "name" &&
            c.args[0] != "value") {
            if (error) *error = "line " + std::to_string(lineNo) + ": expect display, name or value";
            return false;
        }
        if (c.verb == "until" && c.args[0] != "display") {
            if (error) *error = "line " + std::to_string(lineNo) + ": until display NAME TEXT [SECONDS]";
            return false;
        }
        commands->push_back(std::move(c));
        if (end == text.size()) break;
    }
    return true;
}

// An empty path stays empty instead of turning into the root folder, so a file parameter can be
// set to nothing.
std::string resolvePath(const std::string& root, const std::string& path) {
    if (path.empty()) return path;
    // A letter and a colon are enough, so C:clip.mov also counts as absolute and is left alone.
    const bool absolute = path[0] == '/' || path[0] == '\\' ||
                          (path.size() > 1 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])));
    if (absolute || root.empty() || root == ".") return path;
    const char last = root.back();
    return (last == '/' || last == '\\') ? root + path : root + "/" + path;
}

}  // namespace qhost

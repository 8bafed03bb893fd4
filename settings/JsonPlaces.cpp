/*
 * Walks a JSON text once from front to back and records the byte offset at which its member names
 * and values begin. A stack of open containers gives each value its path, and a flag tells whether
 * the next string is a name or a value. Looking up a path and turning an offset into a line and
 * column are separate steps done on the result. The walk checks no syntax itself.
 */
#include "settings/JsonPlaces.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <map>

namespace {

constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";

bool StartsWithBom(const std::string& text) {
    return text.rfind(UTF8_BOM, 0) == 0;
}

bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One past the closing quote of the string that starts at `at`.
std::size_t EndOfString(const std::string& text, std::size_t at) {
    // A backslash takes the next byte with it, so an escaped quote does not end the string: for
    // "a\"b" at 0, i goes 1, 2, 4, 5 and the result is 6.
    std::size_t i = at + 1;
    while (i < text.size() && text[i] != '"')
        i += text[i] == '\\' ? 2 : 1;
    return i + 1;
}

// A member name as Qt reads it, escapes and all.
std::string DecodeName(const std::string& quoted) {
    const QByteArray wrapped = "[" + QByteArray::fromStdString(quoted) + "]";
    return QJsonDocument::fromJson(wrapped).array().at(0).toString().toStdString();
}

struct Container {
    bool Object = false;
    bool Deep = false; // below maxDepth: nothing inside is noted
    std::vector<std::string> Path;
    int Index = 0; // the current element of an array
};

} // namespace

JsonPlaces LocateJsonPlaces(const std::string& text, int maxDepth) {
    JsonPlaces result;
    std::vector<Container> open;
    // Member paths and their index in Places. Array elements are left out.
    std::map<std::vector<std::string>, int> seen;
    std::string name;
    int nameOffset = -1;
    bool expectName = false;

    // A value starts at `at`: note its place, and give it the path a container needs.
    auto valueStarts = [&](std::size_t at, Container* container) {
        if (open.empty()) {
            result.TopOffset = static_cast<int>(at);
            return;
        }
        // This must run before the new container is pushed, while open.back() is still its parent.
        const Container& parent = open.back();
        // With maxDepth 2, the members of an object at path a, b are skipped. A container among
        // them has an empty Path, so without Deep its own members would pass for top-level ones.
        if (parent.Deep || static_cast<int>(parent.Path.size()) >= maxDepth) {
            if (container)
                container->Deep = true;
            return;
        }
        JsonPlace place;
        place.Path = parent.Path;
        place.Path.push_back(parent.Object ? name : std::to_string(parent.Index));
        place.KeyOffset = parent.Object ? nameOffset : -1;
        place.ValueOffset = static_cast<int>(at);
        const int index = static_cast<int>(result.Places.size());
        if (parent.Object) {
            auto [earlier, added] = seen.emplace(place.Path, index);
            // Keeps the first duplicate: a repeated object is noted before the members inside it.
            if (!added && result.Duplicate < 0) {
                result.Duplicate = index;
                result.DuplicateOf = earlier->second;
            }
        }
        if (container)
            container->Path = place.Path;
        result.Places.push_back(std::move(place));
    };

    // The BOM is skipped but still counted, so offsets remain positions in the whole text.
    std::size_t i = StartsWithBom(text) ? 3 : 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsJsonSpace(c)) {
            ++i;
        } else if (c == '{' || c == '[') {
            Container container;
            container.Object = c == '{';
            valueStarts(i, &container);
            open.push_back(std::move(container));
            expectName = c == '{';
            ++i;
        } else if (c == '}' || c == ']') {
            if (!open.empty())
                open.pop_back();
            // Needed after an empty object: in [{}, "x"] the flag set by the brace would otherwise
            // make "x" a name.
            expectName = false;
            ++i;
        } else if (c == ',') {
            if (!open.empty()) {
                if (open.back().Object)
                    expectName = true;
                else
                    ++open.back().Index;
            }
            ++i;
        } else if (c == ':') {
            ++i;
        } else if (c == '"') {
            const std::size_t end = EndOfString(text, i);
            if (expectName) {
                const Container& parent = open.back();
                // Below maxDepth the name is not used, so decoding it is spared.
                name = parent.Deep || static_cast<int>(parent.Path.size()) >= maxDepth
                           ? std::string()
                           : DecodeName(text.substr(i, end - i));
                nameOffset = static_cast<int>(i);
                expectName = false;
            } else {
                valueStarts(i, nullptr);
            }
            i = end;
        } else {
            valueStarts(i, nullptr); // a number, true, false or null
            // Stops in front of the delimiter, which the main loop has to see to count elements
            // and close containers.
            while (i < text.size() && !IsJsonSpace(text[i]) && text[i] != ',' && text[i] != ']' &&
                   text[i] != '}')
                ++i;
        }
    }
    return result;
}

const JsonPlace* FindJsonPlace(const JsonPlaces& places, const std::vector<std::string>& path) {
    // For a repeated path this gives the earliest place.
    for (const JsonPlace& place : places.Places)
        if (place.Path == path)
            return &place;
    return nullptr;
}

TextPosition PositionInText(const std::string& text, int offset) {
    TextPosition position;
    // A negative offset counts as 0 and one past the end as the text's size.
    const std::size_t end = std::min(text.size(), static_cast<std::size_t>(std::max(offset, 0)));
    for (std::size_t i = StartsWithBom(text) ? 3 : 0; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++position.Line;
            position.Column = 1;
        } else if ((c & 0xC0) != 0x80) { // a UTF-8 continuation byte is part of one character
            ++position.Column;
        }
    }
    return position;
}

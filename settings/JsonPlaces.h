// Where the members and values of a JSON text stand, for messages that point into the file.
// Qt's JSON reader gives positions of syntax errors only; this walks a text that reader has
// already accepted and notes the byte offset of each member name and value.
#pragma once

#include <string>
#include <vector>

struct JsonPlace {
    std::vector<std::string> Path; // member names and element indices: "tracks", "1", "enabled"
    int KeyOffset = -1;            // the member's name; -1 for an array element
    int ValueOffset = 0;
};

struct JsonPlaces {
    int TopOffset = 0;             // where the top value starts
    std::vector<JsonPlace> Places; // in text order, paths of 1..maxDepth parts
    // The first member whose path an earlier member of the same object already has (Qt keeps
    // only the last of them), and that earlier member; -1 when none.
    int Duplicate = -1;
    int DuplicateOf = -1;
};

// `text` must be JSON that QJsonDocument::fromJson accepted.
JsonPlaces LocateJsonPlaces(const std::string& text, int maxDepth);
// The place of `path`, or nullptr.
const JsonPlace* FindJsonPlace(const JsonPlaces& places, const std::vector<std::string>& path);

// The 1-based line and column (in characters) of byte `offset`.
struct TextPosition {
    int Line = 1;
    int Column = 1;
};
TextPosition PositionInText(const std::string& text, int offset);

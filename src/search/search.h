#pragma once
// Search in results: a case-insensitive ECMAScript regular expression searched (not fully
// matched) in every file name below the volume's top-level folders.

#include <cstdint>
#include <functional>
#include <string>

#include "core/job_control.h"
#include "core/parser.h"

namespace lazarine {

inline constexpr const char* kBadPatternText =
    "such characters are not allowed for search.Try again with different pattern.";
inline constexpr const char* kSearchFinishedText = "Searching Finished";

struct SearchMatch {
    std::string path;  // "ROOT\dir\name"
    EntryId entry = 0;
};

// Runs the search walk. `onMatch` receives each match in order; the status shows
// "searched file %lld". `beforeEnd`, when given, runs after the last match and before the
// closing message, so that a list is in its final order while the message shows. Returns
// false (after the message) for an invalid pattern.
bool searchEntries(FileSystemParser& parser, const std::string& pattern, Reporter& reporter,
                   JobControl& control, const std::function<void(const SearchMatch&)>& onMatch,
                   const std::string& rootText = "ROOT",
                   const std::function<void()>& beforeEnd = {});

}  // namespace lazarine

#pragma once
// PageVerdict: what a result page the job has loaded turned out to be,
// decided from what the browser and the page say, never from the absence of
// results alone. A page that could not be read is a failure with a reason
// (and is tried again); a page that loaded is read for results, and then
// ends in results, no_results or unrecognised.

#include "browser/PageSession.h"
#include "store/RunStore.h"

#include <string>

namespace app {

// How waiting for a page's load ended.
enum class LoadEnd {
    Loaded,    // the document and its frames have loaded
    TimedOut,  // not within the profile's page time-out
    Crashed,   // the page's renderer crashed, or its target went away
    Stopped,   // the run was stopped meanwhile
};

// Reasons of a failed page, as the store and the exports name them.
inline constexpr const char* kUnreachable = "unreachable";
inline constexpr const char* kHttpStatus = "http_status";
inline constexpr const char* kTimeout = "timeout";
inline constexpr const char* kTabCrashed = "tab_crashed";
inline constexpr const char* kEmpty = "empty";

struct PageVerdict {
    enum Kind {
        Readable,   // read its results
        Challenge,  // a verification challenge waits for the user
        Failed,     // see reason and detail
    };
    Kind kind = Failed;
    std::string reason;
    std::string detail;
};

// Judges a page after its load: `state` and `html` as the page gave them
// (html GBK; both empty when the page did not answer), `challengeMarker` the
// profile's (GBK). A challenge counts before an HTTP status, since sites
// answer challenges with 403 or 429 too.
PageVerdict judgeLoadedPage(LoadEnd load, const browser::DocumentState& state, const std::string& html,
                            const std::string& challengeMarker);

// The outcome of a readable page on which the result pattern matched
// `matches` times: results; otherwise no_results when the page says so
// (`noResultsMarker`, GBK, not empty) or the keyword is empty, else
// unrecognised.
store::PageOutcome outcomeOfMatches(int matches, const std::string& html, const std::string& noResultsMarker,
                                    bool emptyKeyword);

}  // namespace app

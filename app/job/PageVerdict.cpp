#include "app/job/PageVerdict.h"

namespace app {

PageVerdict judgeLoadedPage(LoadEnd load, const browser::DocumentState& state, const std::string& html,
                            const std::string& challengeMarker) {
    auto failed = [](const char* reason, std::string detail = {}) {
        return PageVerdict{PageVerdict::Failed, reason, std::move(detail)};
    };
    switch (load) {
    case LoadEnd::Crashed: return failed(kTabCrashed);
    case LoadEnd::TimedOut: return failed(kTimeout);
    case LoadEnd::Stopped:
    case LoadEnd::Loaded: break;
    }
    if (state.isErrorPage()) {
        std::string code = state.errorCode;
        if (!code.empty() && code.rfind("net::", 0) != 0) code = "net::" + code;
        return failed(kUnreachable, code);
    }
    if (!challengeMarker.empty() && html.find(challengeMarker) != std::string::npos)
        return {PageVerdict::Challenge, {}, {}};
    if (state.httpStatus >= 400) return failed(kHttpStatus, std::to_string(state.httpStatus));
    if (!state.answered || html.empty()) return failed(kEmpty);
    return {PageVerdict::Readable, {}, {}};
}

store::PageOutcome outcomeOfMatches(int matches, const std::string& html, const std::string& noResultsMarker,
                                    bool emptyKeyword) {
    if (matches > 0) return store::PageOutcome::Results;
    if (emptyKeyword || (!noResultsMarker.empty() && html.find(noResultsMarker) != std::string::npos))
        return store::PageOutcome::NoResults;
    return store::PageOutcome::Unrecognised;
}

}  // namespace app

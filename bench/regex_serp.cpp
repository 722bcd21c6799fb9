// The collector's result pattern over a result page of about 500 KB held in
// GBK: our RegexMatcher (execute, then every sub-match read, conversions
// included) against node's RegExp with flags "gim" over the same page read
// as UTF-8, doing the same work. Each side reports its best of several runs.
//
// The page is built deterministically from the result blocks of the test
// fixture, repeated with varied links and titles, with the summaries and
// script text a real result page carries between the results.

#include "support/Encoding.h"
#include "tools/RegexMatcher.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace support::literals;

namespace {

// Group 1 is the link and group 2 the title. [\s\S] lets the gap before href span line breaks, up
// to 120 characters. The lazy title followed by optional white space leaves trailing blanks out:
// ">Phone  </a>" gives "Phone".
const char* const kResultPattern = R"re(vr-title[\s\S]{1,120}href="(.*?)"(?:.*?)?>(.*?)(?:\s+)?</a>)re";
constexpr std::size_t kPageSize = 500 * 1024;
constexpr int kIterations = 20;

// A file that can't be opened gives an empty string, which buildPage turns into an empty page and
// main reports.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Searches the original text and resumes behind each hit, so inserted text is not scanned again.
// That matters here, as the replacements contain the text they replace. An empty "from" would
// never move on.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
        out.append(text, copied, at - copied).append(to);
        copied = at + from.size();
    }
    return out.append(text, copied, std::string::npos);
}

// Keeps the fixture's text before its first block and after its last, and fills the middle with
// copies of the blocks. Returns an empty string if the fixture has no complete block.
std::string buildPage(const std::string& fixture) {
    const std::string open = "<div class=\"vrwrap\">";
    std::vector<std::string> blocks;
    std::size_t first = fixture.find(open), lastEnd = first;
    for (std::size_t at = first; at != std::string::npos; at = fixture.find(open, lastEnd)) {
        const std::size_t end = fixture.find("</div>", at);
        if (end == std::string::npos) break;
        // 6 is the length of "</div>". A block ends at the first closing tag after its start, so a
        // div nested inside would cut it short.
        lastEnd = end + 6;
        blocks.push_back(fixture.substr(at, lastEnd - at));
    }
    if (blocks.empty()) return {};

    const std::string summary = "<p class=\"str_info\">"_gbk +
                                "最新手机报价大全，提供各品牌手机的价格、参数、图片和评测，"
                                "帮助您选购合适的手机。更新时间：2024年1月1日。"_gbk +
                                "</p>\n";
    const std::string script = "<script>var vrData = {\"pos\": 1, \"type\": \"web\", \"abtest\": \"7\", \"uuid\": "
                               "\"8f1c2e4a-5b6d-4e7f-9a0b-1c2d3e4f5a6b\"};</script>\n";
    std::string page = fixture.substr(0, first);
    // Size is tested before each block, so the page ends somewhat above kPageSize, with the tail
    // still to come.
    for (std::size_t i = 0; page.size() < kPageSize; ++i) {
        const std::string n = std::to_string(i);
        // The running number makes each copy different: block 12 gets "/link?url=12_" and "手机12".
        std::string block = replaceAll(blocks[i % blocks.size()], "/link?url=", "/link?url=" + n + "_");
        block = replaceAll(block, "手机"_gbk, "手机"_gbk + n);
        page += block + "\n" + summary + (i % 3 == 0 ? script : std::string());
    }
    page += fixture.substr(lastEnd);
    return page;
}

// On our side chars adds up std::string sizes, so it counts bytes and not characters.
struct Figures {
    double ms = 0;
    long matches = 0;
    long chars = 0;
};

// Like the collector, one matcher serves page after page.
Figures runOurs(const std::string& page) {
    Figures best;
    // Larger than any real time, so the first measured pass replaces it.
    best.ms = 1e300;
    tools::RegexMatcher m;
    // The bound is inclusive: 21 passes, of which 20 are measured.
    for (int i = 0; i <= kIterations; ++i) {  // the first run warms up
        const auto start = std::chrono::steady_clock::now();
        m.execute(kResultPattern, page);
        long matches = m.matchCount(), chars = 0;
        // Matches and their groups are both numbered from 1.
        for (int k = 1; k <= matches; ++k) {
            const std::string link = m.subMatch(k, 1);
            const std::string title = m.subMatch(k, 2);
            // Keeps the compiler from dropping the reads, whose text is not used otherwise.
            benchmark::DoNotOptimize(link.data());
            benchmark::DoNotOptimize(title.data());
            chars += static_cast<long>(link.size() + title.size());
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (i > 0 && ms < best.ms) best = {ms, matches, chars};
    }
    return best;
}

// The part of our time that the GBK to UTF-8 conversion of the page takes.
double conversionMs(const std::string& page) {
    double best = 1e300;
    for (int i = 0; i <= kIterations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string utf8 = support::gbkToUtf8(page);
        benchmark::DoNotOptimize(utf8.data());
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (i > 0) best = std::min(best, ms);
    }
    return best;
}

// Hands the page to node through a temporary file and reads back one line of figures. After a
// false return the figures may be partly filled and must not be used.
bool runPeer(const std::string& page, Figures& figures) {
    // A writable array, because mkstemp puts the real name in place of the X characters.
    char path[] = "/tmp/regex_serp_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    const std::string utf8 = support::gbkToUtf8(page);
    // A short write counts as a failure, so node never measures a truncated page.
    const bool written = write(fd, utf8.data(), utf8.size()) == static_cast<ssize_t>(utf8.size());
    close(fd);
    bool ok = false;
    if (written) {
        const std::string command = "node " COLLECTOR_SOURCE_DIR "/bench/regex_serp.js " + std::string(path) + " " +
                                    std::to_string(kIterations);
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[512] = {};
            // The line has to look like {"ms":3.5,"matches":700,"chars":42000}, with the keys in
            // this order; all three numbers must be read.
            if (std::fgets(line, sizeof line, pipe))
                ok = std::sscanf(line, "{\"ms\":%lf,\"matches\":%ld,\"chars\":%ld}", &figures.ms, &figures.matches,
                                 &figures.chars) == 3;
            // pclose stands first so that it runs even when the line was bad, as it also waits for
            // the child. A failing exit status voids a good line.
            ok = pclose(pipe) == 0 && ok;
        }
    }
    unlink(path);
    return ok;
}

}  // namespace

int main() {
    const std::string fixture = readFile(COLLECTOR_SOURCE_DIR "/tests/tools/fixtures/result_page.html");
    const std::string page = buildPage(fixture);
    if (page.empty()) {
        std::cerr << "regex_serp: cannot build the page from the fixture\n";
        return 1;
    }
    const Figures ours = runOurs(page);
    Figures peer;
    if (!runPeer(page, peer)) {
        std::cerr << "regex_serp: the node peer did not run\n";
        return 1;
    }
    std::printf("regex_serp: page %zu KB GBK; %ld matches, %ld group characters read (peer %ld, %ld)\n",
                page.size() / 1024, ours.matches, ours.chars, peer.matches, peer.chars);
    // A difference is reported but doesn't stop the run; the ratio is still printed.
    if (ours.matches != peer.matches) std::printf("regex_serp: the match counts differ\n");
    // Measured on its own for information; it is not subtracted from our time.
    std::printf("regex_serp: of ours, converting the whole page to UTF-8 alone takes %.2f ms\n", conversionMs(page));
    std::printf("regex_serp: ratio=%.2f (ours %.2f ms, peer %.2f ms)\n", ours.ms / peer.ms, ours.ms, peer.ms);
    return 0;
}

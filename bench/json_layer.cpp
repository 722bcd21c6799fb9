// Reading a DevTools reply that carries a whole result page: our JSON layer
// (JsonDoc::parse of the GBK text, get_by_pointer of "/result/result/type"
// and "/result/result/value", get_string into GBK) against raw RapidJSON
// (Document::Parse of the same text, Pointer::Get of the same two paths, the
// UTF-8 strings copied into std::string), so both sides end with owned
// strings.
//
// The reply is {"id":7,"result":{"result":{"type":"string","value":"…"}}}
// whose value is about 1 MB of HTML, mostly ASCII with some Chinese, escaped
// as Chromium escapes it: quotes, backslashes and control characters, and
// every non-ASCII character as \uXXXX, so the whole reply is ASCII.
//
// After the timed runs, each side runs again in a fresh process of its own
// (this program started again with --peak-memory=ours or =peer), which builds
// the reply, reads it once, resets its peak resident set size, reads it
// kMemoryIterations times more and reports how far the peak rose: the memory
// a read of the reply needs at its worst, the input text and one-time set-up
// excluded.

#include "support/Encoding.h"
#include "support/JsonDoc.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t kPageSize = 1 << 20;
constexpr int kMemoryIterations = 20;

// About 1 MB of result-page HTML, deterministic.
std::string buildPage() {
    const char* const titles[] = {"手机报价大全", "最新款智能手机评测", "二手手机交易平台", "手机维修服务中心",
                                  "Phone reviews"};
    const char* const summaries[] = {
        "Compare prices, specifications and pictures of every brand, updated daily.",
        "提供各品牌手机的价格、参数、图片和评测，帮助您选购合适的手机。",
        "Free shipping on orders over 99, seven days no-reason returns.",
    };
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>手机 - 搜索</title>\n"
                       "<script>var config = {\"page\": 1, \"query\": \"\\u624b\\u673a\"};</script></head>\n<body>\n";
    for (int i = 0; page.size() < kPageSize; ++i) {
        const std::string n = std::to_string(i);
        page += "<div class=\"vrwrap\" id=\"result_" + n + "\">\n\t<h3 class=\"vr-title\"><a target=\"_blank\" ";
        page += "href=\"/link?url=hedJjaC291OV7dVab-QfvLozDMJ1n4F5Xm" + std::to_string(i * 7919 % 100003) + "\">";
        page += std::string(titles[i % 5]) + " " + n + "</a></h3>\n";
        page += "\t<p class=\"str_info\">" + std::string(summaries[i % 3]) + "</p>\n";
        page += "\t<div class=\"citeurl\"><span>www.example.com/item/" + n +
                "</span><span class=\"gray-color\">2024-01-01</span></div>\n</div>\n";
    }
    return page + "</body></html>\n";
}

// The page as a JSON string body, escaped the way Chromium escapes it.
std::string escapeLikeChromium(const std::string& utf8) {
    const std::u16string units = support::toUtf16(utf8, support::CodePageUtf8);
    std::string out;
    out.reserve(utf8.size() * 2);
    char hex[8];
    for (char16_t u : units) {
        switch (u) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u >= 0x7F) {
                std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(u));
                out += hex;
            } else {
                out += static_cast<char>(u);
            }
        }
    }
    return out;
}

const std::string& reply() {
    static const std::string text = "{\"id\":7,\"result\":{\"result\":{\"type\":\"string\",\"value\":\"" +
                                    escapeLikeChromium(buildPage()) + "\"}}}";
    return text;
}

struct Read {
    std::string type;
    std::string value;
};

Read readOurs(const std::string& text) {
    support::JsonDoc doc;
    doc.parse(text);
    return {doc.get_by_pointer("/result/result/type").get_string(),
            doc.get_by_pointer("/result/result/value").get_string()};
}

std::string ownedString(const rapidjson::Value* v) {
    return v != nullptr && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : std::string();
}

Read readPeer(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return {ownedString(rapidjson::Pointer("/result/result/type").Get(doc)),
            ownedString(rapidjson::Pointer("/result/result/value").Get(doc))};
}

void BM_Ours(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        Read r = readOurs(text);
        benchmark::DoNotOptimize(r.value.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Peer(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        Read r = readPeer(text);
        benchmark::DoNotOptimize(r.value.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The two sides take turns, several rounds each, so that both meet the same
// conditions on a shared machine; each side's best round counts.
constexpr int kRounds = 6;

void registerRounds() {
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("BM_Ours", BM_Ours)->Unit(benchmark::kMillisecond)->MinTime(0.2);
        benchmark::RegisterBenchmark("BM_Peer", BM_Peer)->Unit(benchmark::kMillisecond)->MinTime(0.2);
    }
}

// Passes everything to the console and keeps each side's best CPU time of its
// rounds: the work is single-threaded, and other work on the machine only ever
// adds time.
class BestReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            double& best = bestMs[run.run_name.function_name];
            const double ms = run.GetAdjustedCPUTime();  // the benchmarks' unit is ms
            if (best == 0 || ms < best) best = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> bestMs;
};

long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// In a child started for it (see main): reads the reply once, resets the peak
// resident set size, reads the reply kMemoryIterations times more and prints
// how far the peak rose, in KB; -1 when the peak cannot be reset.
template <typename Reader>
int measurePeak(Reader reader) {
    const std::string& text = reply();
    // One read first, so that one-time set-up (conversion tables, the
    // allocator's thresholds) is not counted as the cost of a read.
    Read warmUp = reader(text);
    benchmark::DoNotOptimize(warmUp.value.data());
    warmUp = Read();
    long growth = -1;
    // Writing 5 resets the peak to the current size (Linux 4.0 and later).
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        const bool reset = std::fputs("5", f) >= 0;
        if (std::fclose(f) == 0 && reset) {
            const long start = statusKilobytes("VmRSS:");
            for (int i = 0; i < kMemoryIterations; ++i) {
                Read r = reader(text);
                benchmark::DoNotOptimize(r.value.data());
            }
            growth = statusKilobytes("VmHWM:") - start;
        }
    }
    std::printf("%ld\n", growth);
    return 0;
}

// Runs this program again as a fresh process that measures one side, so that
// neither side inherits the other's or the timed runs' heap.
long peakGrowthKb(const char* side) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        const std::string arg = std::string("--peak-memory=") + side;
        execl("/proc/self/exe", "bench_json_layer", arg.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char out[64] = {};
    ssize_t n = child > 0 ? read(fds[0], out, sizeof out - 1) : -1;
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return n > 0 ? std::atol(out) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--peak-memory=ours") == 0) return measurePeak(readOurs);
    if (argc == 2 && std::strcmp(argv[1], "--peak-memory=peer") == 0) return measurePeak(readPeer);

    const std::string& text = reply();
    // Both sides must read the same thing before their speed means anything.
    const Read ours = readOurs(text);
    const Read peer = readPeer(text);
    if (ours.type != "string" || peer.type != "string" || support::gbkToUtf8(ours.value) != peer.value) {
        std::fprintf(stderr, "json_layer: the two sides read different values\n");
        return 1;
    }
    std::printf("reply: %zu bytes of JSON; value: %zu bytes UTF-8, %zu bytes GBK\n", text.size(), peer.value.size(),
                ours.value.size());

    registerRounds();
    benchmark::Initialize(&argc, argv);
    BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("peak memory of %d reads, fresh process per side, above its size with the reply built: "
                "ours %ld KB, peer %ld KB\n",
                kMemoryIterations, peakGrowthKb("ours"), peakGrowthKb("peer"));

    const double oursMs = reporter.bestMs["BM_Ours"];
    const double peerMs = reporter.bestMs["BM_Peer"];
    if (oursMs <= 0 || peerMs <= 0) {
        std::fprintf(stderr, "json_layer: no timing\n");
        return 1;
    }
    std::printf("json_layer: ratio=%.2f (ours %.3f ms, peer %.3f ms)\n", oursMs / peerMs, oursMs, peerMs);
    return 0;
}

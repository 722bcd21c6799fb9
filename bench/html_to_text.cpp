// htmlToText over 10,000 typical result titles (highlighted words, comment
// markers around them, character references, some Chinese and some Latin
// text), reported as fragments per second, best of several rounds.

#include "support/Encoding.h"
#include "tools/HtmlToText.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

using namespace support::literals;

namespace {

constexpr int kFragments = 10000;
constexpr int kRounds = 5;

std::vector<std::string> titles() {
    const std::string shapes[] = {
        "手机<em><!--red_beg-->报价<!--red_end--></em>大全&amp;更多",
        "二手<em>手机</em>交易平台 - 安全放心的<em>手机</em>回收网站",
        "Example <em>Phones</em> &ndash; 官方网站 | 最新款<em>手机</em>",
        "&lt;<em>手机</em>&gt;评测：续航、拍照、性能全面对比&nbsp;(2024)",
        "<span class=\"site\">新闻</span> <em>手机</em>市场季度报告发布",
        "【<em>手机</em>】价格_参数_图片_怎么样 - 数码频道",
    };
    std::vector<std::string> out;
    out.reserve(kFragments);
    for (int i = 0; i < kFragments; ++i)
        out.push_back(support::utf8ToGbk(shapes[i % std::size(shapes)] + " " + std::to_string(i)));
    return out;
}

}  // namespace

int main() {
    const std::vector<std::string> fragments = titles();
    double best = 1e300;
    for (int round = 0; round <= kRounds; ++round) {  // the first round warms up
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& fragment : fragments) {
            const std::string text = tools::htmlToText(fragment);
            benchmark::DoNotOptimize(text.data());
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (round > 0 && s < best) best = s;
    }
    std::printf("html_to_text: %.0f fragments/s (%d fragments in %.1f ms)\n", kFragments / best, kFragments,
                best * 1000);
    return 0;
}

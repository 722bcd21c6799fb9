// Build-time packer of the built-in browser extensions.
//
//   pack_extensions OUT.inc  NAME TOP ID VERSION DIR  [NAME TOP ID VERSION DIR ...]
//
// Packs every file under DIR: an index text (one line per file, "\r\n"
// between lines: "\TOP\ID\VERSION\relative\path", the file's 1-based offset
// in the data part and its length, joined by "+-*/") and the files' bytes one
// after the other, background.js first. OUT.inc receives, per package, the
// index as a UTF-8 text NAMEIndex and the data as a byte array NAMEData; the
// program puts the block together (GBK index, separator, data) when it needs
// it. The tool depends on nothing of the project, so it builds alike in
// every configuration.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Package {
    std::string index;  // UTF-8
    std::string data;
};

static Package pack(const std::string& top, const std::string& id, const std::string& version, const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir));
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        const bool aFirst = a == "background.js", bFirst = b == "background.js";
        if (aFirst != bFirst) return aFirst;
        return a.generic_string() < b.generic_string();
    });
    std::string index, data;
    for (const auto& file : files) {
        std::string relative = file.generic_string();
        std::replace(relative.begin(), relative.end(), '/', '\\');
        const std::string bytes = readFile(dir / file);
        if (!index.empty()) index += "\r\n";
        index += "\\" + top + "\\" + id + "\\" + version + "\\" + relative + "+-*/" + std::to_string(data.size() + 1) +
                 "+-*/" + std::to_string(bytes.size());
        data += bytes;
    }
    return {index, data};
}

static void byteArray(std::ostringstream& out, const std::string& name, const std::string& bytes) {
    out << "inline constexpr unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) out << "\n   ";
        out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    out << "\n};\n";
}

int main(int argc, char** argv) {
    if (argc < 7 || (argc - 2) % 5 != 0) {
        std::cerr << "usage: pack_extensions OUT.inc NAME TOP ID VERSION DIR [...]\n";
        return 2;
    }
    std::ostringstream out;
    out << "// Generated at build time by pack_extensions from app/extensions/.\n";
    for (int a = 2; a < argc; a += 5) {
        const Package package = pack(argv[a + 1], argv[a + 2], argv[a + 3], argv[a + 4]);
        byteArray(out, std::string(argv[a]) + "Index", package.index);
        byteArray(out, std::string(argv[a]) + "Data", package.data);
    }
    const std::string text = out.str();
    // Rewrite only on change, so dependants are not rebuilt needlessly.
    if (readFile(argv[1]) == text) return 0;
    std::ofstream file(argv[1], std::ios::binary);
    file << text;
    return file ? 0 : 1;
}

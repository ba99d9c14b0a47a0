// Micro-benchmarks of convertBig5Text with each program's table on the kinds of
// text that bench/gen_corpus.py writes, generated here with a fixed seed so that
// no file is needed: Chinese prose, ASCII-heavy logs and source code, pure
// ASCII, BBS posts with colour sequences and box drawing, and prose with no
// newline. Each runs with every kernel this processor has
// (convert/KIND/TABLE/KERNEL; the last kernel listed is the one the programs
// use). Reports input bytes per second.
//
// With CONVERTBIG5_BENCH_TEXT naming a file of UTF-8 (real text: the zh_TW
// translations through msgunfmt, as bench/busy.py reads them), also the
// encoder from each form of text on its first 64 KiB and 64 MiB (of UTF-8,
// cut after a line end; the file repeated to make them):
// encode_text/FORM/TABLE/PATH/SIZE, FORM one of utf8, utf16, ucs2, ucs4 (the
// forms of a Python str of that text) and latin1 (its characters up to
// U+00FF). Reports characters per second as items.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "big5.h"
#include "decode/convert.h"
#include "encode/encode.h"
#include "kernels/encode_paths.h"
#include "kernels/kernels.h"
#include "tables/table.h"
#include "variants/variants.h"

namespace {

constexpr std::size_t kTextSize = 256 * 1024;

// xorshift64: the same bytes on every run and every platform.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}

    std::uint32_t below(std::uint32_t n) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>(state_ >> 32) % n;
    }
    std::uint32_t between(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }

private:
    std::uint64_t state_;
};

void putPair(std::string& s, unsigned code) {
    s += static_cast<char>(code >> 8);
    s += static_cast<char>(code & 0xFF);
}

// Ideographs of the frequent-use block A440..C67E: 157 trail bytes per lead
// byte (40..7E, A1..FE), 5,401 characters. Most text comes from a few hundred
// of them, so draws favour a fixed set of 400 with a falling weight and take
// the whole block 15 % of the time.
class Chinese {
public:
    explicit Chinese(Rng& rng) : rng_(rng) {
        for (unsigned& c : frequent_) {
            c = blockCode(rng_.below(kBlock));
        }
    }

    unsigned ideograph() {
        if (rng_.below(100) < 15) {
            return blockCode(rng_.below(kBlock));
        }
        // The product of two uniform draws leans toward the first entries.
        return frequent_[rng_.below(kFrequent) * rng_.below(kFrequent) / kFrequent];
    }

    // n ideographs with punctuation every few characters.
    void text(std::string& s, std::uint32_t n) {
        static const unsigned kPunct[] = {0xA141, 0xA141, 0xA142, 0xA143, 0xA143,
                                          0xA148, 0xA149, 0xA175, 0xA176};
        std::uint32_t nextPunct = rng_.between(3, 14);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (i == nextPunct) {
                putPair(s, kPunct[rng_.below(sizeof kPunct / sizeof kPunct[0])]);
                nextPunct += rng_.between(3, 14);
            } else {
                putPair(s, ideograph());
            }
        }
    }

private:
    static constexpr std::uint32_t kBlock = 5401;
    static constexpr std::uint32_t kFrequent = 400;

    static unsigned blockCode(std::uint32_t k) {
        const unsigned t = k % 157;
        return (0xA4 + k / 157) << 8 | (t < 63 ? 0x40 + t : 0xA1 + t - 63);
    }

    Rng& rng_;
    unsigned frequent_[kFrequent];
};

const char* const kWords[] = {"the",  "of",     "and",   "to",    "in",    "is",
                              "that", "for",    "file",  "read",  "write", "buffer",
                              "line", "input",  "value", "table", "byte",  "error",
                              "text", "stream", "count", "limit", "next",  "system"};

void english(std::string& s, Rng& rng, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i != 0) {
            s += ' ';
        }
        s += kWords[rng.below(sizeof kWords / sizeof kWords[0])];
    }
}

enum class Kind { prose, oneline, mixed, ascii, bbs };

void logLine(std::string& s, Rng& rng, Chinese* zh) {
    s += "2024-03-05 " + std::to_string(10 + rng.below(14)) + ":" +
         std::to_string(10 + rng.below(50)) + ":" + std::to_string(10 + rng.below(50)) + "." +
         std::to_string(100 + rng.below(900)) +
         (rng.below(4) == 0 ? " WARN  [worker-" : " INFO  [worker-") +
         std::to_string(rng.below(16)) + "] ";
    if (zh != nullptr && rng.below(100) < 85) {
        zh->text(s, rng.between(6, 24));
    } else {
        english(s, rng, rng.between(3, 8));
    }
    s += " user=value id=" + std::to_string(rng.below(100000)) + "\n";
}

void codeLine(std::string& s, Rng& rng, Chinese* zh) {
    switch (rng.below(4)) {
        case 0:
            s += "    // ";
            if (zh != nullptr) {
                zh->text(s, rng.between(8, 30));
            } else {
                english(s, rng, rng.between(4, 10));
            }
            s += "\n";
            break;
        case 1:
            s += "    for (int i = 0; i < count; ++i) {\n        dst[i] = src[i] + " +
                 std::to_string(rng.below(256)) + ";\n    }\n";
            break;
        case 2:
            s += "    if (pos > limit) {\n        return next;\n    }\n";
            break;
        default:
            s += "    value = line * " + std::to_string(rng.below(1000)) + " + pos;\n";
            break;
    }
}

std::string colour(Rng& rng) {
    static const char* const kColours[] = {"31",   "1;31",  "1;33",    "32",
                                           "1;36", "37;44", "1;37;41", "33;40"};
    return std::string("\x1b[") + kColours[rng.below(sizeof kColours / sizeof kColours[0])] + "m";
}

void bbsLine(std::string& s, Rng& rng, Chinese& zh) {
    const std::uint32_t r = rng.below(10);
    if (r < 3) {
        // A frame line: code page 950 or Big5 box drawing.
        const unsigned h = rng.below(2) == 0 ? 0xF9F9 : 0xA2A4;
        s += colour(rng);
        putPair(s, h == 0xF9F9 ? 0xF9DD : 0xA27A);
        for (std::uint32_t i = rng.between(10, 36); i > 0; --i) {
            putPair(s, h);
        }
        putPair(s, h == 0xF9F9 ? 0xF9DF : 0xA27B);
        s += "\x1b[m\n";
        return;
    }
    for (std::uint32_t i = rng.between(10, 38); i > 0; --i) {
        const std::uint32_t x = rng.below(100);
        if (x < 3) {
            // Two colours in one character: a colour sequence between the
            // lead byte and the trail byte.
            const unsigned c = zh.ideograph();
            s += colour(rng);
            s += static_cast<char>(c >> 8);
            s += colour(rng);
            s += static_cast<char>(c & 0xFF);
            s += "\x1b[m";
        } else if (x < 10) {
            s += colour(rng);
            putPair(s, zh.ideograph());
        } else if (x < 13) {
            putPair(s, 0xF9F8 + rng.below(7));  // ║ ═ ╭ ╮ ╰ ╯ ▓
        } else {
            putPair(s, zh.ideograph());
        }
    }
    s += "\x1b[m\n";
}

std::string makeText(Kind kind) {
    Rng rng(0x9E3779B97F4A7C15u + static_cast<unsigned>(kind));
    Chinese zh(rng);
    std::string s;
    while (s.size() < kTextSize) {
        switch (kind) {
            case Kind::prose:
            case Kind::oneline:
                zh.text(s, rng.between(20, 80));
                if (kind == Kind::prose) {
                    s += '\n';
                }
                break;
            case Kind::mixed:
            case Kind::ascii: {
                Chinese* z = kind == Kind::mixed ? &zh : nullptr;
                if (rng.below(2) == 0) {
                    logLine(s, rng, z);
                } else {
                    codeLine(s, rng, z);
                }
                break;
            }
            case Kind::bbs:
                bbsLine(s, rng, zh);
                break;
        }
    }
    return s;
}

const Big5ToUnicode& converter() {
    static const Big5ToUnicode c = [] {
        Big5ToUnicode x;
        x.CreateCodePoints();
        return x;
    }();
    return c;
}

void convert(benchmark::State& state, Kind kind, const Big5Table& table, const Kernel* kernel) {
    const std::string text = makeText(kind);
    const auto len = static_cast<std::int32_t>(text.size());
    std::vector<char> out(static_cast<std::size_t>(big5Room(len, 1)));
    useKernel(*kernel);
    for (auto _ : state) {
        const Big5Progress p =
            convertBig5Text(table, text.data(), len, out.data(), false, {{' '}, 1});
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * len);
}

// The UTF-8 that the decoder writes for the text of kind, for the encoder.
std::string makeUtf8(Kind kind, const Big5Table& table) {
    const std::string text = makeText(kind);
    const auto len = static_cast<std::int32_t>(text.size());
    std::vector<char> out(static_cast<std::size_t>(big5Room(len, 1)));
    const Big5Progress p = convertBig5Text(table, text.data(), len, out.data(), false, {{' '}, 1});
    return std::string(out.data(), static_cast<std::size_t>(p.written));
}

void encode(benchmark::State& state, Kind kind, const Big5Table& decodeTable,
            EncodeTable (*encodeTable)(), const EncodePath* path) {
    const std::string text = makeUtf8(kind, decodeTable);
    const auto len = static_cast<std::int32_t>(text.size());
    std::vector<char> out(static_cast<std::size_t>(encodeRoom(len)));
    const EncodeTable table = encodeTable();
    useEncodePath(*path);
    for (auto _ : state) {
        const Big5Progress p =
            encodeUtf8Text(table, text.data(), len, out.data(), {false, false, true});
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * len);
}

// The code points of the UTF-8 text (well-formed, as a file of real text is).
std::vector<std::uint32_t> codePointsOf(const std::string& text) {
    std::vector<std::uint32_t> cs;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::uint32_t c = n == 1 ? b : b & (0x3Fu >> (n - 1));
        for (int k = 1; k < n && i + static_cast<std::size_t>(k) < text.size(); ++k) {
            c = c << 6 |
                (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3Fu);
        }
        cs.push_back(c);
        i += static_cast<std::size_t>(n);
    }
    return cs;
}

enum class Form : std::uint8_t { utf8, utf16, ucs2, ucs4, latin1 };

// The encoder from form on text (UTF-8) with table and path.
void encodeText(benchmark::State& state, Form form, const std::string& text,
                EncodeTable (*encodeTable)(), const EncodePath* path) {
    const std::vector<std::uint32_t> cs = codePointsOf(text);
    const EncodeTable table = encodeTable();
    std::vector<std::uint16_t> u16;
    std::vector<std::uint32_t> u32;
    std::vector<unsigned char> u8;
    for (const std::uint32_t c : cs) {
        if (form == Form::utf16 && c > 0xFFFF) {
            u16.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            u16.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
        } else if (form == Form::utf16 || form == Form::ucs2) {
            u16.push_back(static_cast<std::uint16_t>(c > 0xFFFF ? 0xFFFD : c));
        } else if (form == Form::latin1 && c <= 0xFF) {
            u8.push_back(static_cast<unsigned char>(c));
        }
    }
    if (form == Form::ucs4) {
        u32 = cs;
    }
    const std::size_t units = form == Form::utf8     ? text.size()
                              : form == Form::ucs4   ? u32.size()
                              : form == Form::latin1 ? u8.size()
                                                     : u16.size();
    const auto len = static_cast<std::int32_t>(units);
    std::vector<char> out(static_cast<std::size_t>(encodeUnitsRoom(len)));
    useEncodePath(*path);
    const EncodeMode mode = {false, false, true};
    for (auto _ : state) {
        const Big5Progress p =
            form == Form::utf8     ? encodeUtf8Text(table, text.data(), len, out.data(), mode)
            : form == Form::ucs4   ? encodeUcs4Text(table, u32.data(), len, out.data(), mode)
            : form == Form::latin1 ? encodeLatin1Text(table, u8.data(), len, out.data(), mode)
            : form == Form::utf16  ? encodeUtf16Text(table, u16.data(), len, out.data(), mode)
                                   : encodeUcs2Text(table, u16.data(), len, out.data(), mode);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(
        static_cast<std::int64_t>(state.iterations()) *
        static_cast<std::int64_t>(form == Form::latin1 ? u8.size() : cs.size()));
}

// The first size bytes of the file's text (repeated as often as it takes),
// cut after a line end.
std::string textOf(const char* file, std::size_t size) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string one = all.str();
    std::string text;
    while (!one.empty() && text.size() < size) {
        text += one;
    }
    text.resize(std::min(text.size(), size));
    text.resize(text.rfind('\n') + 1);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        Kind kind;
    } kinds[] = {{"prose", Kind::prose},
                 {"mixed", Kind::mixed},
                 {"ascii", Kind::ascii},
                 {"bbs", Kind::bbs},
                 {"oneline", Kind::oneline}};
    const struct {
        const char* name;
        Big5Table table;
    } tables[] = {{"big5", converter().table()},
                  {"uao", variantOf("convertBig5UAO").table()},
                  {"hkscs", variantOf("convertBig5HKSCS").table()}};
    const KernelList kernels = availableKernels();
    for (const auto& k : kinds) {
        for (const auto& t : tables) {
            for (int i = 1; i < kernels.count; ++i) {
                const Kernel* kernel = kernels.kernels[i];
                const std::string name =
                    std::string("convert/") + k.name + "/" + t.name + "/" + kernel->name;
                benchmark::RegisterBenchmark(name.c_str(), convert, k.kind, t.table, kernel);
            }
        }
    }
    // The encoder, UTF-8 to each variant (encode/KIND/TABLE/PATH; the last path
    // listed is the one the programs use), on the decoder's output of the text.
    const EncodePathList paths = availableEncodePaths();
    for (const auto& k : kinds) {
        if (k.kind == Kind::oneline) {
            continue;
        }
        for (std::size_t i = 0; i < std::size(tables); ++i) {
            for (int j = 0; j < paths.count; ++j) {
                const EncodePath* path = paths.paths[j];
                const std::string name =
                    std::string("encode/") + k.name + "/" + tables[i].name + "/" + path->name;
                benchmark::RegisterBenchmark(name.c_str(), encode, k.kind, tables[i].table,
                                             kVariants[i].encodeTable, path);
            }
        }
    }
    if (const char* file = std::getenv("CONVERTBIG5_BENCH_TEXT")) {
        static std::string texts[2];
        const struct {
            const char* name;
            std::size_t bytes;
        } sizes[] = {{"64K", std::size_t{64} << 10}, {"64M", std::size_t{64} << 20}};
        const struct {
            const char* name;
            Form form;
        } forms[] = {{"utf8", Form::utf8},
                     {"utf16", Form::utf16},
                     {"ucs2", Form::ucs2},
                     {"ucs4", Form::ucs4},
                     {"latin1", Form::latin1}};
        for (std::size_t z = 0; z < std::size(sizes); ++z) {
            texts[z] = textOf(file, sizes[z].bytes);
            for (const auto& f : forms) {
                for (std::size_t i = 0; i < std::size(tables); ++i) {
                    for (int j = 0; j < paths.count; ++j) {
                        const std::string name = std::string("encode_text/") + f.name + "/" +
                                                 tables[i].name + "/" + paths.paths[j]->name + "/" +
                                                 sizes[z].name;
                        benchmark::RegisterBenchmark(name.c_str(), encodeText, f.form, texts[z],
                                                     kVariants[i].encodeTable, paths.paths[j]);
                    }
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

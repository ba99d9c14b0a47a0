// The detector (detect/detect.h): its blocks of 64 bytes against its rules,
// which a byte at a time takes alone (the block loop that this build and
// processor choose: SSE2 or the portable masks; the build without SIMD in CI
// runs the portable one).
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "detect/detect.h"

// Long inputs go through the detector's blocks of 64 bytes; a byte at a time
// they go through its rules alone: both must count the same. Random text of
// the bytes that matter (ASCII below and above 40, ESC and colour sequences,
// 80, FF, lead bytes from every region of the tables, second bytes 7F..A0).
TEST(Detector, BlocksCountAsTheRules) {
    std::mt19937 rng(33);
    const std::string pieces[] = {"a",    "\n",       "\x1b[1;31m", "\x1b[m",       "\x80",
                                  "\xff", "\xa4\xa4", "\xa4",       "\xc5",         "\xc6",
                                  "\xa1", "\xf9",     "\x87",       "\xfe",         "\x7f",
                                  "\xa0", "\x40",     "\x7e",       "\xe4\xb8\xad", "\x1b"};
    const auto detect = [](const std::string& text, bool bytewise) {
        Big5Detector d;
        detectStart(d);
        if (bytewise) {
            for (char c : text) {
                detectFeed(d, &c, 1);
            }
        } else {
            detectFeed(d, text.data(), text.size());
        }
        return detectResult(d);
    };
    int differ = 0;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const std::size_t length = 64 + rng() % 3000;
        // Mostly one kind of byte at a time, so that runs of pairs are long.
        const std::size_t kinds = 1 + rng() % std::size(pieces);
        while (text.size() < length) {
            text += pieces[rng() % kinds];
        }
        const Detection whole = detect(text, false);
        const Detection bytes = detect(text, true);
        if (std::memcmp(&whole, &bytes, sizeof whole) != 0) {
            ++differ;
            ADD_FAILURE() << "round " << round << ": pairs " << whole.pairs << " against "
                          << bytes.pairs << ", no character " << whole.noCharacter[0] << " against "
                          << bytes.noCharacter[0] << ", 40..7E " << whole.trail40 << " against "
                          << bytes.trail40;
        }
    }
    EXPECT_EQ(differ, 0);
}

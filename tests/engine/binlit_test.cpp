// Binary literal text: every escape form, its failures and the size limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/engine.h"

namespace {

struct BinCase {
    std::string text;
    int32_t max;
    bool valid;
    std::string bytes;  // the decoded value when valid
};

std::string A7(const std::string& inner) { return "\xA7" + inner + "\xA7"; }

TEST(BinaryFromString, Cases) {
    const BinCase cases[] = {
        {"", 8, true, ""},
        {"ab$$c", 8, true, "ab$c"},
        {"$0A", 8, true, std::string("\x0A", 1)},
        {"x$0A", 8, true, std::string("x\x0A", 2)},
        {"$FF$00", 8, true, std::string("\xFF\x00", 2)},
        {A7("00FF10"), 8, true, std::string("\x00\xFF\x10", 3)},
        {A7("00FF10") + "zz", 8, true, std::string("\x00\xFF\x10zz", 5)},
        {"a" + A7("41") + A7("4243") + "d", 8, true, "aABCd"},
        {"\xA7\xA7", 8, true, "\xA7"},
        {"q\xA7\xA7q", 8, true, "q\xA7q"},
        {"\x01\x80~", 8, true, "\x01\x80~"},  // other bytes stand for themselves
        {"$0a", 8, false, ""},                // lower-case digit
        {"$G1", 8, false, ""},
        {"$", 8, false, ""},
        {"$1", 8, false, ""},
        {"ab$", 8, false, ""},
        {"\xA7"
         "00FF",
         8, false, ""},  // no closing byte
        {"\xA7"
         "0",
         8, false, ""},
        {A7("0F1"), 8, false, ""},  // odd digit before the closing byte
        {A7("0g"), 8, false, ""},
        {A7("0G"), 8, false, ""},
        {"abcd", 4, true, "abcd"},  // exactly the declared size
        {"abcde", 4, false, ""},
        {"abc$41", 4, true, "abcA"},
        {"abcd$41", 4, false, ""},
        {A7("0102030405"), 4, false, ""},
        {"$$$$", 1, false, ""},
        {"", 0, true, ""},
        {"a", 0, false, ""},
    };
    for (const BinCase& c : cases) {
        // The value as it sits in a row: int16 length, then the bytes.
        char value[2 + 16];
        memset(value, 0x55, sizeof value);
        int r = BINARY_FromString(c.text.c_str(), value + 2, value, c.max);
        EXPECT_EQ(r, c.valid ? 1 : 0) << "text '" << c.text << "'";
        if (c.valid && r == 1) {
            int16_t len;
            memcpy(&len, value, 2);
            ASSERT_EQ(len, static_cast<int16_t>(c.bytes.size())) << c.text;
            EXPECT_EQ(std::string(value + 2, static_cast<size_t>(len)), c.bytes) << c.text;
        }
        // Nothing is written past the declared size.
        for (int i = 2 + c.max; i < static_cast<int>(sizeof value); i++)
            ASSERT_EQ(value[i], 0x55) << "byte " << i << " for '" << c.text << "'";
    }
}

// Writing every byte value the way results show BINARY values, and reading
// the text back, gives the value again.
TEST(BinaryFromString, ReadsBackTheWrittenForm) {
    std::string raw;
    for (int i = 0; i < 256; i++) raw.push_back(static_cast<char>(i));
    std::string text;
    for (size_t i = 0; i < raw.size();) {
        unsigned char ch = static_cast<unsigned char>(raw[i]);
        if (ch >= 32 && ch <= 126) {
            text += ch == '$' ? "$$" : std::string(1, static_cast<char>(ch));
            i++;
            continue;
        }
        size_t j = i;
        while (j < raw.size() &&
               !(static_cast<unsigned char>(raw[j]) >= 32 && static_cast<unsigned char>(raw[j]) <= 126))
            j++;
        char hex[3];
        if (j - i == 1) {
            snprintf(hex, sizeof hex, "%02X", ch);
            text += std::string("$") + hex;
        } else {
            text += "\xA7";
            for (size_t k = i; k < j; k++) {
                snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(raw[k]));
                text += hex;
            }
            text += "\xA7";
        }
        i = j;
    }
    char value[2 + 256];
    ASSERT_EQ(BINARY_FromString(text.c_str(), value + 2, value, 256), 1);
    int16_t len;
    memcpy(&len, value, 2);
    ASSERT_EQ(len, 256);
    EXPECT_EQ(std::string(value + 2, 256), raw);
    EXPECT_EQ(BINARY_FromString(text.c_str(), value + 2, value, 255), 0);
}

}  // namespace

// What reaches a terminal from outside: nothing that a terminal obeys.
#include "text/TerminalSafe.hxx"

#include <gtest/gtest.h>

namespace
{
using quillproof::terminalSafe;

TEST(TerminalSafe, ControlsAndReorderingShownNeverObeyed)
{
    struct Case
    {
        std::string text;
        std::string shown;
    };
    using namespace std::string_literals;
    Case const cases[] = {
        {"Accord de nombre : « chats »", "Accord de nombre : « chats »"},
        {"rule\x1b]0;title\x07", "rule\xE2\x90\x9B]0;title\xE2\x90\x87"}, // ESC, BEL: ␛, ␇
        {"\x1b[2J\x1b[31mred", "\xE2\x90\x9B[2J\xE2\x90\x9B[31mred"},     // clear, colour
        {"one\ntwo\r\tthree", "one two  three"},                          // one line
        {"nul\0del\x7F"s, "nul\xE2\x90\x80"
                          "del\xE2\x90\xA1"}, // ␀, ␡
        {"csi\xC2\x9B"
         "31m",
         "csi\xEF\xBF\xBD"
         "31m"}, // C1 CSI
        {"abc\xE2\x80\xAE"
         "txt.exe",
         "abc\xEF\xBF\xBDtxt.exe"},                                 // RIGHT-TO-LEFT OVERRIDE
        {"\xE2\x81\xA6x\xE2\x81\xA9", "\xEF\xBF\xBDx\xEF\xBF\xBD"}, // isolates
        {"caf\xE9 \xF0\x9F\x99\x82",
         "caf\xEF\xBF\xBD \xF0\x9F\x99\x82"}, // Latin-1 byte, emoji kept
        {"", ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(terminalSafe(c.text), c.shown);
    }
}
} // namespace

// The unified diff of --diff: what `diff -u` would print for the same texts.
#include "fixing/UnifiedDiff.hxx"

#include <gtest/gtest.h>

namespace
{
using quillproof::unifiedDiff;

TEST(UnifiedDiff, Texts_GiveTheHunksOfDiffU)
{
    std::string const ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    struct Case
    {
        char const* name;
        std::string before;
        std::string after;
        std::string expected;
    };
    Case const cases[]{
        {"equal texts", ten, ten, ""},
        {"one line, context cut at the start", "a\nb\nc\n", "A\nb\nc\n",
         "--- f\n+++ f\n@@ -1,3 +1,3 @@\n-a\n+A\n b\n c\n"},
        // Seven equal lines between them: more than twice the context.
        {"far apart: two hunks", ten + "11\n", "1\nX\n3\n4\n5\n6\n7\n8\n9\nY\n11\n",
         "--- f\n+++ f\n@@ -1,5 +1,5 @@\n 1\n-2\n+X\n 3\n 4\n 5\n@@ -7,5 +7,5 @@\n 7\n 8\n 9\n"
         "-10\n+Y\n 11\n"},
        {"six equal lines between them: one hunk", ten, "1\nX\n3\n4\n5\n6\n7\n8\nY\n10\n",
         "--- f\n+++ f\n@@ -1,10 +1,10 @@\n 1\n-2\n+X\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+Y\n 10\n"},
        {"adjacent lines: removed, then added", "a\nb\n", "A\nB\n",
         "--- f\n+++ f\n@@ -1,2 +1,2 @@\n-a\n-b\n+A\n+B\n"},
        {"no line end at the end", "a\nb", "a\nB",
         "--- f\n+++ f\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+B\n"
         "\\ No newline at end of file\n"},
        {"CRLF stays in the lines", "a\r\nb\r\n", "a\r\nB\r\n",
         "--- f\n+++ f\n@@ -1,2 +1,2 @@\n a\r\n-b\r\n+B\r\n"},
        {"a line more", "a\nb\nc\n", "a\nb\nx\ny\nc\n",
         "--- f\n+++ f\n@@ -1,3 +1,5 @@\n a\n b\n+x\n+y\n c\n"},
        {"from nothing", "", "a\n", "--- f\n+++ f\n@@ -0,0 +1 @@\n+a\n"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Compared as whole strings, so line ends and the marker for a missing last line end count
        // too, on the removed and the added side alike.
        EXPECT_EQ(unifiedDiff(c.before, c.after, "f"), c.expected);
    }
}
} // namespace

// Fuzzes linguistic::http::parseJson with any bytes.
//
// It must never crash or throw, must refuse JSON nested deeper than
// MAX_JSON_DEPTH, and a tree it gives may not be deeper than the brackets of
// the text allow.
#include "FuzzCheck.hxx"

#include <linguistic/http.hxx>

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
// The deepest nesting of brackets outside strings. Exact for valid JSON,
// which is all that matters: invalid JSON gives no tree.
std::size_t bracketDepth(std::string_view text)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}

// Edges from the root to the deepest node; iterative, so that a tree deeper
// than it should be is reported rather than overflowing this check's stack.
std::size_t treeHeight(boost::property_tree::ptree const& root)
{
    std::size_t height = 0;
    std::vector<std::pair<boost::property_tree::ptree const*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty())
    {
        auto const [node, level] = pending.back();
        pending.pop_back();
        height = std::max(height, level);
        for (auto const& child : *node)
            pending.emplace_back(&child.second, level + 1);
    }
    return height;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    auto const tree = linguistic::http::parseJson(text);
    if (!tree)
        return 0;
    std::size_t const depth = bracketDepth(text);
    FUZZ_CHECK(depth <= linguistic::http::MAX_JSON_DEPTH);
    FUZZ_CHECK(treeHeight(*tree) <= depth);
    // No state carries over from one call to the next.
    auto const again = linguistic::http::parseJson(text);
    FUZZ_CHECK(again && *again == *tree);
    return 0;
}

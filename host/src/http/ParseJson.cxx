// linguistic::http::parseJson: JSON text to a property tree, refusing what
// could bring the process down.
//
// Boost's JSON reader recurses once per nesting level without a limit, and so
// does the destructor of the tree it builds: a few ten thousand nested arrays
// overflow a thread's stack. And a tree node is about 40 times the size of the
// shortest JSON value. The nesting depth and the number of values are
// therefore measured first, without recursion, and texts over either limit
// never reach the reader.
#include <linguistic/http.hxx>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <istream>
#include <streambuf>
#include <string>

namespace linguistic::http
{
namespace
{
// Whether no array or object opens deeper than MAX_JSON_DEPTH and the text
// holds at most MAX_JSON_VALUES values. Every value but the outermost follows
// a "[", "{" or ",", so counting those bounds the values from above. What
// stands inside strings does not count; the rest of the syntax is the
// reader's business.
bool withinLimits(std::string const& text)
{
    std::size_t depth = 0;
    std::size_t values = 1;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char const c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c)
        {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > MAX_JSON_DEPTH || ++values > MAX_JSON_VALUES)
                return false;
            break;
        case ',':
            if (++values > MAX_JSON_VALUES)
                return false;
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

// Reads the text in place instead of copying it into a string stream.
class TextBuffer : public std::streambuf
{
public:
    explicit TextBuffer(std::string const& text)
    {
        // Only ever read: the get area is never written through.
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};
} // namespace

std::optional<boost::property_tree::ptree> parseJson(std::string const& text)
{
    // A ptree has no move constructor, so returning any other object than
    // this one would copy every node of the tree: every path returns `tree`,
    // which is thereby built in the caller's place.
    std::optional<boost::property_tree::ptree> tree;
    // The reader takes a leading 0xEF for a byte order mark and skips three
    // bytes whatever they are, where withinLimits would count them: so only a
    // whole mark (which holds no quote or bracket) may start the text.
    if (text.starts_with('\xEF') && !text.starts_with("\xEF\xBB\xBF"))
        return tree;
    if (!withinLimits(text))
        return tree;
    TextBuffer buffer(text);
    std::istream in(&buffer);
    tree.emplace();
    try
    {
        boost::property_tree::read_json(in, *tree);
    }
    catch (boost::property_tree::ptree_error const&)
    {
        tree.reset();
    }
    return tree;
}
} // namespace linguistic::http

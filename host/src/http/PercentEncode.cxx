// linguistic::http::percentEncode: text as a value of a form body.
//
// It runs on every proofreading call, cached or not, on the whole paragraph
// and the options, so it makes one table lookup per byte and no branch.
#include <linguistic/http.hxx>

#include <array>
#include <cstring>
#include <string>

namespace linguistic::http
{
namespace
{
// What each byte becomes: itself for A-Z a-z 0-9 - . _ ~, else %XX.
struct Encoded
{
    char text[3];
    unsigned char length;
};
static_assert(sizeof(Encoded) == 4);

constexpr std::array<Encoded, 256> aEncoded = []
{
    constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    std::array<Encoded, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
    {
        bool const unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved)
            table[byte] = Encoded{{static_cast<char>(byte), 0, 0}, 1};
        else
            table[byte] = Encoded{{'%', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0xF]}, 3};
    }
    return table;
}();
} // namespace

OString percentEncode(OUString const& text)
{
    std::string utf8;
    korvel::appendUtf8(utf8, text.view());

    // Each byte's entry is copied whole and the output advances by its
    // length: no branch per byte, which French text (a space or an accent
    // every few letters) would mispredict. The last entry's four bytes need
    // one byte of room beyond the three per input byte.
    std::string out(3 * utf8.size() + 1, '\0');
    char* p = out.data();
    for (char c : utf8)
    {
        Encoded const& encoded = aEncoded[static_cast<unsigned char>(c)];
        std::memcpy(p, &encoded, sizeof encoded);
        p += encoded.length;
    }
    return OString(std::string_view(out.data(), static_cast<std::size_t>(p - out.data())));
}
} // namespace linguistic::http

// The protocol pieces alone: framing, JSON-RPC dispatch and life cycle,
// positions, document changes, editor settings and diagnostics.
#include "Checking.hxx"
#include "Diagnostics.hxx"
#include "EditorSettings.hxx"
#include "Framing.hxx"
#include "JsonRpc.hxx"
#include "Positions.hxx"
#include "TextDocument.hxx"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace quillproof;
using namespace quillproof::lsp;

namespace
{
// The length counts bytes, not characters: a quoted "é" counts 4.
std::string framed(std::string const& body)
{
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Collects the results up to the end of input, skipped messages included, so that a test can check
// both what was read and what was passed over.
std::vector<ReadResult> readAll(std::string const& input, std::size_t limit = DEFAULT_MESSAGE_LIMIT)
{
    std::istringstream in(input);
    MessageReader reader(in.rdbuf(), limit);
    std::vector<ReadResult> results;
    // The bound turns a reader that never reports the end into a failed comparison instead of a
    // test that hangs.
    for (int i = 0; i < 100; ++i)
    {
        ReadResult result = reader.next();
        if (result.status == ReadStatus::End)
            break;
        results.push_back(std::move(result));
    }
    return results;
}
} // namespace

TEST(Framing, MessagesInARow_AreReadWholeWithTheirHeaders)
{
    // Three ways to frame a message: the plain one, a second header with the length's name in
    // lower case, and no space after the colon with bare line feeds. The last body is 4 bytes
    // long, two quotes and the two bytes of "é".
    std::string const input = framed("{\"a\":1}") +
                              "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n"
                              "content-length: 2\r\n\r\n[]" +
                              "Content-Length:4\n\n\"é\"";
    auto const results = readAll(input);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].body, "{\"a\":1}");
    EXPECT_EQ(results[1].body, "[]");
    EXPECT_EQ(results[2].body, "\"é\"");
}

TEST(Framing, BadHeaders_AreSkippedAndTheNextMessageIsRead)
{
    struct Case
    {
        char const* name;
        std::string header;
    };
    // One way per row in which a header gives no usable length. The overflowing one does not fit
    // in 64 bits, and the two lengths contradict each other.
    Case const cases[]{
        {"no length", "Content-Type: x\r\n\r\n"},
        {"not a number", "Content-Length: ten\r\n\r\n"},
        {"negative", "Content-Length: -5\r\n\r\n"},
        {"overflowing", "Content-Length: 99999999999999999999999\r\n\r\n"},
        {"no colon", "Content-Length 5\r\n\r\n"},
        {"two lengths", "Content-Length: 5\r\nContent-Length: 6\r\n\r\n"},
        {"long line", std::string(MAX_HEADER_LINE + 10, 'x') + "\r\n\r\n"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const results = readAll(c.header + framed("{}"));
        // One result for the bad header, however it is broken, and one for the message behind it.
        // More would mean that a single mistake is reported several times.
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].status, ReadStatus::Skipped);
        EXPECT_FALSE(results[0].problem.empty());
        EXPECT_EQ(results[1].status, ReadStatus::Message);
        EXPECT_EQ(results[1].body, "{}");
    }
}

// A Content-Length that says less (or more) than the body leaves the tail of
// a message in front of the next header, on the same line: the reader must
// find the next message there, or every later message is lost.
TEST(Framing, WrongLength_TheMessagesAfterAreReadAgain)
{
    // This body has 44 bytes. Announced as 20, it leaves 24 of them in front of the next
    // Content-Length.
    std::string const body = R"({"jsonrpc":"2.0","id":1,"method":"shutdown"})";
    // Its tail is longer than a header line may be, so the next header has to be found even behind
    // an overlong line.
    std::string const bigBody = "{\"text\":\"" + std::string(MAX_HEADER_LINE * 2, 'a') + "\"}";
    struct Case
    {
        char const* name;
        std::string input;
        std::vector<std::string> bodies; // the messages read whole, after the broken one
    };
    // In the too long case the 30 bytes take the "{}", the next header of 22 bytes and 6 bytes of
    // its body. That message is lost, and the one after it is the first that can be read whole.
    Case const cases[]{
        {"too short",
         "Content-Length: 20\r\n\r\n" + body + framed("{}") + framed("[1]"),
         {"{}", "[1]"}},
        {"too short, a long tail", "Content-Length: 20\r\n\r\n" + bigBody + framed("{}"), {"{}"}},
        {"too short, tails on several lines",
         "Content-Length: 3\r\n\r\n{\n  \"id\": 1,\n  \"x\": 2\n}" + framed("{}"),
         {"{}"}},
        {"too long", "Content-Length: 30\r\n\r\n{}" + framed(body) + framed("{}"), {"{}"}},
        {"lower case, LF only", "Content-Length: 2\n\n{\"a\":1}content-length: 2\n\n{}", {"{}"}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> bodies;
        for (ReadResult const& result : readAll(c.input))
            if (result.status == ReadStatus::Message)
                bodies.push_back(result.body);
        // The broken message may itself come out as a message with a cut body, so the comparison
        // covers just the last ones. This check comes first because the iterator below would
        // otherwise point before the beginning.
        ASSERT_GE(bodies.size(), c.bodies.size());
        EXPECT_EQ(
            std::vector(bodies.end() - static_cast<std::ptrdiff_t>(c.bodies.size()), bodies.end()),
            c.bodies);
    }
    // A header of another name that ends so is that header, not a new message.
    auto const other = readAll("X-Content-Length: 5\r\nContent-Length: 2\r\n\r\n{}");
    // Taking the 5 for the length would leave the reader waiting for bytes that do not come, or
    // give two lengths that contradict each other.
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].body, "{}");
}

TEST(Framing, BodyOverTheLimit_IsSkippedWithoutBeingKept)
{
    std::string const big(5000, 'x');
    // The second message is found only if exactly the 5000 announced bytes were passed over.
    auto const results = readAll(framed(big) + framed("{}"), 1000);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, ReadStatus::Skipped);
    EXPECT_TRUE(results[0].body.empty());
    EXPECT_EQ(results[1].body, "{}");
}

TEST(Framing, HugeLengthWithShortInput_EndsInsteadOfWaitingOrAllocating)
{
    // The largest 64-bit number, so it can be read, unlike the overflowing length above. It is far
    // over the limit, and skipping that many bytes ends with the input.
    auto const results = readAll("Content-Length: 18446744073709551615\r\n\r\n{}");
    ASSERT_EQ(results.size(), 0u); // the skip reaches the end of input
    EXPECT_TRUE(readAll("Content-Length: 10\r\n\r\n{}").empty()); // cut off
    // The blank line that ends the headers is missing, so there is not even a body to wait for.
    EXPECT_TRUE(readAll("Content-Length: 10\r\n").empty());
}

TEST(Framing, Writer_FramesTheBodyAndReportsABrokenOutput)
{
    std::ostringstream out;
    MessageWriter writer(out);
    EXPECT_TRUE(writer.write("{\"é\":1}"));
    // Seven characters but 8 bytes, because "é" takes two.
    EXPECT_EQ(out.str(), "Content-Length: 8\r\n\r\n{\"é\":1}");
    // Puts the stream into a failed state, as a closed output would, and the next write has to say
    // so.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(writer.write("{}"));
}

TEST(JsonRpcParse, Messages_AreToldApartOrRefusedWithTheRightCode)
{
    struct Case
    {
        char const* body;
        Incoming::Kind kind;
        int code; // for Invalid
    };
    // An id may be a whole number or a string; a fraction, an object and null are refused. Text
    // that is not JSON, not UTF-8 or holds half a surrogate pair is a parse error. Well-formed
    // JSON that is no message, a batch among them, is an invalid request. The code 0 of the valid
    // rows is not compared.
    Case const cases[]{
        {R"({"jsonrpc":"2.0","id":1,"method":"m","params":{}})", Incoming::Kind::Request, 0},
        {R"({"jsonrpc":"2.0","id":"x","method":"m"})", Incoming::Kind::Request, 0},
        {R"({"jsonrpc":"2.0","method":"m","params":[1]})", Incoming::Kind::Notification, 0},
        {R"({"jsonrpc":"2.0","id":7,"result":null})", Incoming::Kind::Response, 0},
        {R"({"jsonrpc":"2.0","id":7,"error":{"code":1}})", Incoming::Kind::Response, 0},
        {R"({"jsonrpc":"2.0","id":1,"method":)", Incoming::Kind::Invalid, errc::PARSE_ERROR},
        {"\xff\xfe", Incoming::Kind::Invalid, errc::PARSE_ERROR},
        {R"("\ud800")", Incoming::Kind::Invalid, errc::PARSE_ERROR},
        {R"([{"jsonrpc":"2.0","method":"m"}])", Incoming::Kind::Invalid, errc::INVALID_REQUEST},
        {R"({"id":1,"method":"m"})", Incoming::Kind::Invalid, errc::INVALID_REQUEST},
        {R"({"jsonrpc":"1.0","id":1,"method":"m"})", Incoming::Kind::Invalid,
         errc::INVALID_REQUEST},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", Incoming::Kind::Invalid,
         errc::INVALID_REQUEST},
        {R"({"jsonrpc":"2.0","id":{},"method":"m"})", Incoming::Kind::Invalid,
         errc::INVALID_REQUEST},
        {R"({"jsonrpc":"2.0","id":null,"method":"m"})", Incoming::Kind::Invalid,
         errc::INVALID_REQUEST},
        {R"({"jsonrpc":"2.0","id":1,"method":5})", Incoming::Kind::Invalid, errc::INVALID_REQUEST},
        {R"({"jsonrpc":"2.0","id":1,"method":"m","params":3})", Incoming::Kind::Invalid,
         errc::INVALID_REQUEST},
        {R"({"jsonrpc":"2.0","id":1})", Incoming::Kind::Invalid, errc::INVALID_REQUEST},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.body);
        Incoming const message = parseMessage(c.body);
        EXPECT_EQ(message.kind, c.kind);
        if (c.kind == Incoming::Kind::Invalid)
        {
            // The error is kept as a complete answer, with the code inside its "error" member.
            EXPECT_EQ(message.error["error"]["code"], c.code);
        }
    }
}

TEST(JsonRpcParse, DeepNesting_IsAParseErrorNotADeepRecursion)
{
    // The brackets are balanced, so it is the depth alone that gets this refused. A parser calling
    // itself once per level could run out of stack here.
    std::string const deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(parseMessage(deep).error["error"]["code"], errc::PARSE_ERROR);
    // Brackets inside strings do not count.
    std::string const text =
        R"({"jsonrpc":"2.0","method":"m","params":{"t":")" + std::string(1000, '[') + R"("}})";
    // The same character 1000 times inside a string leaves the real depth at two objects, so the
    // message must pass.
    EXPECT_EQ(parseMessage(text).kind, Incoming::Kind::Notification);
}

// Gives each test a new dispatcher, not yet initialized, that records what it sends and logs
// instead of writing it out. The handlers are small enough that the tests see the dispatcher's own
// rules: the life cycle, the error codes and cancelling.
class DispatcherTest : public ::testing::Test
{
protected:
    DispatcherTest()
        : rpc([this](Json const& message) { sent.push_back(message); },
              [this](std::string const& text) { logged.push_back(text); })
    {
        rpc.onRequest("initialize", [](Json const&) { return Json{{"capabilities", {}}}; });
        rpc.onRequest("shutdown", [](Json const&) { return Json(nullptr); });
        // A missing "value" makes at() throw, which is how the tests reach the answer for invalid
        // params.
        rpc.onRequest("echo", [](Json const& params) { return params.at("value"); });
        rpc.onNotification("note", [this](Json const& params)
                           { notes.push_back(params.at("n").get<int>()); });
    }

    // Goes through text and the parser, so a request reaches the dispatcher the way one from an
    // editor does.
    void request(Json id, std::string const& method, Json params = Json::object())
    {
        rpc.handle(parseMessage(makeRequest(id, method, params).dump()));
    }
    void notify(std::string const& method, Json params = Json::object())
    {
        rpc.handle(parseMessage(makeNotification(method, params).dump()));
    }
    // Throws when the last answer was not an error, so the test fails instead of comparing
    // nonsense.
    int lastErrorCode() const { return sent.back().at("error").at("code").get<int>(); }

    std::vector<Json> sent;
    std::vector<std::string> logged;
    std::vector<int> notes;
    // Declared last because its callbacks write into the lists above: members are built in order
    // and destroyed in reverse, so the lists outlive it.
    Dispatcher rpc;
};

TEST_F(DispatcherTest, BeforeInitialize_RequestsAreRefusedAndNotificationsDropped)
{
    request(1, "echo", {{"value", 1}});
    EXPECT_EQ(lastErrorCode(), errc::SERVER_NOT_INITIALIZED);
    EXPECT_EQ(sent.back()["id"], 1);
    // A notification has no answer that could carry an error, so before initialize it is dropped.
    notify("note", {{"n", 1}});
    EXPECT_TRUE(notes.empty());
    request(2, "initialize");
    EXPECT_TRUE(sent.back().contains("result"));
    // A second initialize is refused although its handler would give the same result.
    request(3, "initialize");
    EXPECT_EQ(lastErrorCode(), errc::INVALID_REQUEST);
}

TEST_F(DispatcherTest, AfterInitialize_RequestsAreAnsweredAndErrorsCoded)
{
    request(1, "initialize");
    request("a", "echo", {{"value", "x"}});
    EXPECT_EQ(sent.back(), makeResponse("a", "x"));
    // The handler's exception becomes an error answer with its own code and does not leave the
    // dispatcher.
    request(2, "echo", Json::object()); // no "value"
    EXPECT_EQ(lastErrorCode(), errc::INVALID_PARAMS);
    request(3, "nothing/like/this");
    EXPECT_EQ(lastErrorCode(), errc::METHOD_NOT_FOUND);
    notify("note", {{"n", 4}});
    notify("note", {{"wrong", 4}}); // logged, not answered
    // An unknown notification whose name starts with "$/" is passed over without an answer or a
    // log line.
    notify("$/unknown");
    EXPECT_EQ(notes, std::vector<int>{4});
    // The one line comes from the note with the wrong member.
    EXPECT_EQ(logged.size(), 1u);
    // Four requests gave four answers, and the three notifications gave none.
    EXPECT_EQ(sent.size(), 4u);
}

// Only a request still waiting can be cancelled; a cancel that comes after
// its answer (or for an id never seen) is forgotten, so the id may come again.
TEST_F(DispatcherTest, Cancel_OfAWaitingRequestOnly_LateOnesForgotten)
{
    request(1, "initialize");
    // From the reading thread, while the request waits in the queue.
    rpc.waiting(5);
    // The id was announced as waiting, so the cancel is remembered, and the request is refused
    // when its turn comes.
    rpc.cancel(5);
    request(5, "echo", {{"value", 1}});
    EXPECT_EQ(lastErrorCode(), errc::REQUEST_CANCELLED);

    struct Case
    {
        char const* name;
        Json id;
        std::function<void()> before; // what happens before the request comes
    };
    // A cancel that was remembered for too long would hit the next request with the same id. The
    // cases cover a cancel after the answer, one for an id never announced, and an id whose cancel
    // has already been used.
    Case const cases[] = {
        {"a late cancel, after the answer", "s",
         [&]
         {
             request("s", "echo", {{"value", 0}});
             notify("$/cancelRequest", {{"id", "s"}});
             rpc.cancel("s");
         }},
        {"a cancel for an id never seen", 7,
         [&] {
             notify("$/cancelRequest", {{"id", 7}});
         }},
        {"the cancelled id again", 5, [] {}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.before();
        rpc.waiting(c.id);
        // The value 2 differs from the 0 echoed beforehand, so the old answer cannot pass for the
        // new one.
        request(c.id, "echo", {{"value", 2}});
        EXPECT_EQ(sent.back(), makeResponse(c.id, 2));
    }
}

TEST_F(DispatcherTest, ShutdownThenExit_EndsWithZero_ExitAloneWithOne)
{
    request(1, "initialize");
    request(2, "shutdown");
    // After shutdown even a request with a known method and good params is refused.
    request(3, "echo", {{"value", 1}});
    EXPECT_EQ(lastErrorCode(), errc::INVALID_REQUEST);
    // Shutdown alone does not end the program; it decides which status the later exit gives.
    EXPECT_FALSE(rpc.exited());
    notify("exit");
    EXPECT_TRUE(rpc.exited());
    EXPECT_EQ(rpc.exitCode(), 0);

    Dispatcher other([](Json const&) {});
    // Exit works before initialize, while other notifications are dropped at that point. Without a
    // shutdown before it, the status is 1.
    other.handle(parseMessage(makeNotification("exit", nullptr).dump()));
    EXPECT_TRUE(other.exited());
    EXPECT_EQ(other.exitCode(), 1);
}

TEST(Positions, Conversions_CountUnitsOfEachEncoding)
{
    // "a😀é" then a CRLF line, then a last line without an end.
    std::string const text = "a\xF0\x9F\x98\x80\xC3\xA9\r\nxy\nz";
    // The bytes are: "a" at 0, the emoji from 1 to 4, "é" at 5 and 6, CR at 7, LF at 8, "xy" from
    // 9, LF at 11 and "z" at 12, 13 in all.
    LineIndex const lines(text);
    ASSERT_EQ(lines.lineCount(), 3u);
    // The same two places counted in each encoding. After the emoji, UTF-8 has counted 1 + 4 = 5,
    // UTF-16 1 + 2 = 3 and UTF-32 1 + 1 = 2.
    struct Case
    {
        Encoding encoding;
        std::int64_t afterEmoji;
        std::int64_t lineEnd;
    };
    for (Case const c :
         {Case{Encoding::Utf8, 5, 7}, Case{Encoding::Utf16, 3, 4}, Case{Encoding::Utf32, 2, 3}})
    {
        SCOPED_TRACE(std::string(encodingName(c.encoding)));
        EXPECT_EQ(offsetOf(text, lines, {0, c.afterEmoji}, c.encoding), 5u);
        EXPECT_EQ(positionOf(text, lines, 5, c.encoding), (LspPosition{0, c.afterEmoji}));
        EXPECT_EQ(positionOf(text, lines, 7, c.encoding), (LspPosition{0, c.lineEnd}));
        // Past the line's end: the end, before the CR.
        EXPECT_EQ(offsetOf(text, lines, {0, 99}, c.encoding), 7u);
    }
    // Inside the emoji (half a surrogate pair): its start.
    EXPECT_EQ(offsetOf(text, lines, {0, 2}, Encoding::Utf16), 1u);
    // In UTF-8 the third unit also lies inside the emoji, whose bytes start at 1.
    EXPECT_EQ(offsetOf(text, lines, {0, 3}, Encoding::Utf8), 1u);
    EXPECT_EQ(offsetOf(text, lines, {1, 1}, Encoding::Utf16), 10u);
    // A line past the last one means the end of the text, and negative numbers mean its beginning,
    // so a position from an editor cannot lead outside the text.
    EXPECT_EQ(offsetOf(text, lines, {9, 0}, Encoding::Utf16), text.size());
    EXPECT_EQ(offsetOf(text, lines, {-1, -1}, Encoding::Utf16), 0u);
    // The last line starts at byte 12, and the end of the text at 13 is one unit into it.
    EXPECT_EQ(positionOf(text, lines, text.size(), Encoding::Utf16), (LspPosition{2, 1}));
    // A lone CR ends a line too, as LSP counts lines; CR LF is one end.
    std::string const ends = "ab\rcd\r\n\ref\n";
    // The lines start at bytes 0, 3, 7, 8 and 11. The third is empty, ended by a lone CR right
    // after a CR LF, and the fifth is the empty one behind the last line feed.
    LineIndex const endLines(ends);
    ASSERT_EQ(endLines.lineCount(), 5u);
    EXPECT_EQ(offsetOf(ends, endLines, {1, 1}, Encoding::Utf16), 4u);
    // Character 9 is past the end of "cd" and stops at byte 5, before its CR. On the empty line
    // below it stops at byte 7, where that line starts.
    EXPECT_EQ(offsetOf(ends, endLines, {1, 9}, Encoding::Utf16), 5u);
    EXPECT_EQ(offsetOf(ends, endLines, {2, 9}, Encoding::Utf16), 7u);
    EXPECT_EQ(positionOf(ends, endLines, 9, Encoding::Utf16), (LspPosition{3, 1}));
    EXPECT_EQ(positionOf(ends, endLines, ends.size(), Encoding::Utf16), (LspPosition{4, 0}));
    EXPECT_EQ(encodingFromName("utf-32"), Encoding::Utf32);
    EXPECT_EQ(encodingFromName("latin1"), std::nullopt);
}

// The marks of a UnitIndex must give what counting from the line's start
// gives, everywhere: lines longer than several strides, astral characters
// across a mark, CR LF and lone CR ends, positions past a line's end and
// inside a code point.
TEST(Positions, UnitIndex_GivesWhatCountingFromTheLineStartGives)
{
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // The first seven pieces contain no line end and the last three are line ends; the loop below
    // relies on this order. The piece with the combining accent is two code points.
    std::string const pieces[]{"a",         " ",  "\xC3\xA9", "\xE2\x80\xAF", "\xF0\x9F\x98\x80",
                               "e\xCC\x81", "\t", "\r\n",     "\n",           "\r"};
    for (std::size_t length : {0u, 1u, 300u, 5000u})
    {
        std::string text;
        while (text.size() < length)
        {
            // A line end is drawn 3 times in 10 and then kept once in 200, which gives about one
            // for 467 pieces of text.
            std::size_t const piece = random() % std::size(pieces);
            // Line ends are rare: long lines are what the marks are for.
            if (piece < 7 || random() % 200 == 0)
                text += pieces[piece];
        }
        LineIndex const lines(text);
        // Describes exactly this text, so it has to be built again whenever the text changes.
        UnitIndex const units(text);
        for (Encoding encoding : {Encoding::Utf8, Encoding::Utf16, Encoding::Utf32})
        {
            SCOPED_TRACE(std::to_string(length) + " " + std::string(encodingName(encoding)));
            // Goes through the byte offsets one by one, those inside a code point and the end of
            // the text included. The call without the index counts from the line's start and gives
            // the expected value.
            for (std::size_t offset = 0; offset <= text.size(); ++offset)
                ASSERT_EQ(positionOf(text, lines, offset, encoding, &units),
                          positionOf(text, lines, offset, encoding))
                    << offset;
            // Starts one line before the text and ends one line after it. The step between
            // characters grows with the distance, 1 below 50, 2 from 50 and 3 from 100, so that
            // the start of a line is tested closely and 6000 characters stay quick.
            for (std::int64_t line = -1; line <= std::int64_t(lines.lineCount()); ++line)
                for (std::int64_t character = -1; character < 6000; character += 1 + character / 50)
                    ASSERT_EQ(offsetOf(text, lines, {line, character}, encoding, &units),
                              offsetOf(text, lines, {line, character}, encoding))
                        << line << ":" << character;
        }
    }
}

TEST(Positions, ErrorSpans_MapToDocumentBytesInPlainTextMarkdownAndLatex)
{
    std::string const latex = "\\section{Titre}\nL'\\'el\\`eve $x$ part.\n";
    std::string const plain = "\xEF\xBB\xBFTitre\n\nUn \xF0\x9F\x98\x80 mot\nsuite ici\n";
    std::string const markdown =
        "# Titre\n\nUn *chat noir* ici.\n\n- item avec \xF0\x9F\x98\x80 [faute](http://x)\n";
    // Start and length count UTF-16 units of the paragraph as it is checked, without markup and
    // with its lines joined by a space. In the plain text the second paragraph reads "Un 😀 mot
    // suite ici": the emoji takes units 3 and 4, "mot" starts at 6, the joining space is 9 and
    // "suite" starts at 10. A start past the end gives an empty span, and a length that is too
    // large stops at the end.
    struct Case
    {
        std::string const* text;
        char const* languageId;
        std::size_t paragraph;
        std::int32_t start;
        std::int32_t length;
        std::string expected; // the document's bytes in the span
    } const cases[]{
        {&plain, "plaintext", 0, 0, 5, "Titre"}, // behind the byte-order mark
        {&plain, "plaintext", 1, 3, 2, "\xF0\x9F\x98\x80"},
        {&plain, "plaintext", 1, 4, 1, "\xF0\x9F\x98\x80"}, // half the pair: the whole emoji
        {&plain, "plaintext", 1, 6, 3, "mot"},
        {&plain, "plaintext", 1, 9, 1, "\n"}, // the space joining the lines
        {&plain, "plaintext", 1, 10, 5, "suite"},
        {&plain, "plaintext", 1, 1000, 5, ""},
        {&plain, "plaintext", 1, 15, 1 << 30, " ici"},
        {&markdown, "markdown", 0, 0, 5, "Titre"},
        {&markdown, "markdown", 1, 3, 9, "chat noir"},
        {&markdown, "markdown", 1, 3, 4, "chat"},
        {&markdown, "markdown", 2, 10, 2, "\xF0\x9F\x98\x80"},
        {&markdown, "markdown", 2, 13, 5, "faute"},
        {&markdown, "plaintext", 0, 0, 7, "# Titre"}, // another languageId: plain text
        {&latex, "latex", 0, 0, 5, "Titre"},
        {&latex, "latex", 1, 1, 1, "'"},           // read as the apostrophe
        {&latex, "latex", 1, 2, 5, "\\'el\\`eve"}, // accents: the macros too
        {&latex, "latex", 1, 8, 1, "$x$"},         // the stand-in: the whole formula
    };
    for (Case const& c : cases)
    {
        std::vector<Paragraph> const paragraphs = splitParagraphs(*c.text, c.languageId, "t");
        // Ends the test when the text was split into fewer paragraphs than the case needs, before
        // the index below would go outside the vector.
        ASSERT_GT(paragraphs.size(), c.paragraph);
        Paragraph const& paragraph = paragraphs[c.paragraph];
        EXPECT_TRUE(paragraph.lines.empty()) << "the document is not kept twice";
        ByteSpan const bytes = sourceSpan(paragraph, c.start, c.length);
        // The span is half open, so the difference of its ends is the number of bytes.
        EXPECT_EQ(c.text->substr(bytes.start, bytes.end - bytes.start), c.expected)
            << c.languageId << " paragraph " << c.paragraph << " units " << c.start << "+"
            << c.length;
    }
    // The text ends after the first of the two bytes of "é".
    EXPECT_THROW(splitParagraphs("caf\xC3", "plaintext", "t"), InputError) << "no UTF-8: told";
}

// The editor's languageId first; without a known one, the name's extension
// as the command line reads files.
TEST(DocumentFormat, LanguageIdElseTheExtension)
{
    // The first two rows contradict their extension and the languageId wins. "text" and "vimwiki"
    // are not known ids, so the extension decides. A query or fragment does not belong to the
    // extension, and of several extensions the last one counts. An id that merely begins like a
    // known one, as "markdownx" does, is not enough.
    struct Case
    {
        char const* languageId;
        char const* uri;
        InputFormat format;
    } const cases[]{
        {"markdown", "file:///notes.txt", InputFormat::Markdown},
        {"plaintext", "file:///notes.md", InputFormat::Text},
        {"", "file:///home/a/notes.md", InputFormat::Markdown},
        {"", "file:///home/a/NOTES.MARKDOWN", InputFormat::Markdown},
        {"vimwiki", "file:///home/a/notes.md", InputFormat::Markdown},
        {"", "file:///home/a/notes.txt", InputFormat::Text},
        {"", "untitled:Untitled-1", InputFormat::Text},
        {"", "file:///home/a/notes.md?version=2#top", InputFormat::Markdown},
        {"", "file:///home/a/notes.md.txt", InputFormat::Text},
        {"latex", "file:///home/a/these.txt", InputFormat::Latex},
        {"", "file:///home/a/these.tex", InputFormat::Latex},
        // eglot's ids are its major modes': AUCTeX's LaTeX-mode, an unsaved buffer.
        {"LaTeX", "untitled:these", InputFormat::Latex},
        {"Markdown", "untitled:notes", InputFormat::Markdown},
        {"markdownx", "untitled:notes", InputFormat::Text},
        // Dialects whose files are not named .md or .tex: R Markdown, Quarto,
        // eglot's gfm-mode, a compound filetype, plain TeX.
        {"rmd", "file:///home/a/report.Rmd", InputFormat::Markdown},
        {"quarto", "file:///home/a/report.qmd", InputFormat::Markdown},
        {"gfm", "untitled:README", InputFormat::Markdown},
        {"markdown.pandoc", "file:///home/a/notes.pdc", InputFormat::Markdown},
        {"plain-TeX", "file:///home/a/livre.mac", InputFormat::Latex},
        {"text", "file:///home/a/notes.md", InputFormat::Markdown},
        {".markdown", "file:///home/a/notes.txt", InputFormat::Text},
    };
    for (Case const& c : cases)
        EXPECT_EQ(documentFormat(c.languageId, c.uri), c.format)
            << "\"" << c.languageId << "\" " << c.uri;
}

TEST(TextDocumentChange, IncrementalChanges_EditAtTheirRangeAndClampOutside)
{
    TextDocument document("u", "plaintext", 1, "Les chat\nsont la.\n");
    // An empty range replaces nothing, so this inserts the "s" at its place.
    EXPECT_TRUE(document.change(LspRange{{0, 8}, {0, 8}}, "s", Encoding::Utf16));
    EXPECT_TRUE(document.change(LspRange{{1, 5}, {1, 7}}, "là", Encoding::Utf16));
    EXPECT_EQ(document.text(), "Les chats\nsont là.\n");
    // Counted in bytes, "à" lies at 6 and 7 of the line. Position 7 is inside it and moves back to
    // its start, 8 is its end, so the whole letter goes.
    EXPECT_TRUE(document.change(LspRange{{1, 7}, {1, 8}}, "", Encoding::Utf8)); // "là" is 3 bytes
    EXPECT_EQ(document.text(), "Les chats\nsont l.\n");
    // Both ends lie past the last line and become the end of the text, so the change appends.
    EXPECT_TRUE(document.change(LspRange{{50, 0}, {60, 3}}, "fin", Encoding::Utf16));
    EXPECT_EQ(document.text(), "Les chats\nsont l.\nfin");
    // A range that ends before it starts is refused and not turned round.
    EXPECT_FALSE(document.change(LspRange{{1, 3}, {0, 1}}, "x", Encoding::Utf16));
    // Without a range the new text replaces the whole document.
    EXPECT_TRUE(document.change(std::nullopt, "neuf", Encoding::Utf16));
    EXPECT_EQ(document.text(), "neuf");
    // The line index has to follow the text, or later positions would be looked up in the old one.
    EXPECT_EQ(document.lines().lineCount(), 1u);
}

TEST(EditorSettingsRead, TheDocumentedShape_IsTakenAndBadKeysNamed)
{
    EditorSettings settings;
    auto const problems = readEditorSettings(Json::parse(R"({"quillproof": {
        "server": "http://127.0.0.1:9/", "options": {"typo": false, "nope": true},
        "spelling": false, "ignoredRules": ["a_b", 3],
        "severity": {"grammar": "error", "spelling": "loud"}, "debounce": 50,
        "future": 1}})"),
                                             settings);
    // The slash at the end of the given URL is dropped.
    EXPECT_EQ(settings.server, "http://127.0.0.1:9");
    // The unknown option is left out while the good one beside it is still taken: one bad entry
    // does not throw away its neighbours. The same holds for the rule list below.
    EXPECT_EQ(settings.options, (std::vector<std::pair<std::string, bool>>{{"typo", false}}));
    EXPECT_FALSE(settings.spelling);
    EXPECT_EQ(settings.ignoredRules, std::vector<std::string>{"a_b"});
    EXPECT_EQ(settings.severity.grammar, Severity::Error);
    EXPECT_EQ(settings.severity.spelling, Severity::Error); // the default stays
    EXPECT_EQ(settings.debounce, std::chrono::milliseconds(50));
    // Four entries are out of the ordinary: the option "nope", the rule 3, the severity "loud" and
    // the key "future". Three problems mean that not each of them is reported.
    ASSERT_EQ(problems.size(), 3u);
    // An option named as --option names it.
    EXPECT_TRUE(problems[0].starts_with(
        "\"options\": unknown option name \"nope\"; the names are: typo apos eepi esp"))
        << problems[0];
    // Here the name is known and the value is wrong, so the message names the option and what it
    // accepts.
    EXPECT_EQ(readEditorSettings(Json::parse(R"({"options": {"apos": "off"}})"), settings),
              std::vector<std::string>{"\"options\": \"apos\" must be true or false"});

    // The outer object may be left out; absent keys keep their values.
    EXPECT_TRUE(readEditorSettings(Json::parse(R"({"server": null})"), settings).empty());
    // An explicit null clears the server, while an absent key would have kept it.
    EXPECT_EQ(settings.server, std::nullopt);
    // Still false from the first reading, because the later ones did not mention it.
    EXPECT_FALSE(settings.spelling);
    // Both keys are bad, and the first problem does not stop the reading, so two are reported.
    EXPECT_EQ(readEditorSettings(Json::parse(R"({"server": "ftp://x", "debounce": -1})"), settings)
                  .size(),
              2u);
    // Read as --server reads it: a host is needed.
    settings.server = "http://127.0.0.1:9";
    EXPECT_EQ(readEditorSettings(Json::parse(R"({"server": "http://"})"), settings),
              std::vector<std::string>{"\"server\" must be an http:// or https:// URL, or null"});
    // A refused value leaves the earlier one in place instead of clearing it.
    EXPECT_EQ(settings.server, "http://127.0.0.1:9");
    // Settings that are no object give one problem. A null, as in the next line, means that the
    // editor has nothing to say and gives none.
    EXPECT_EQ(readEditorSettings(Json::parse("[1]"), settings).size(), 1u);
    EXPECT_TRUE(readEditorSettings(Json(), settings).empty());
}

TEST(DiagnosticsMaking, ClassSeverityCodeAndLink_FollowTheError)
{
    struct Case
    {
        ErrorKind kind;
        char const* rule;
        ErrorClass expected;
    };
    // For a grammar error the start of the rule's name decides, underscore included:
    // "typo_guillemets" is typography, but "typo" alone stays grammar.
    Case const cases[]{
        {ErrorKind::Grammar, "esp_milieu_ligne", ErrorClass::Typography},
        {ErrorKind::Grammar, "typo_guillemets", ErrorClass::Typography},
        {ErrorKind::Grammar, "nbsp_avant_deux_points", ErrorClass::Typography},
        {ErrorKind::Grammar, "g3__gn_les_1m__b3_a1_1", ErrorClass::Grammar},
        {ErrorKind::Grammar, "typo", ErrorClass::Grammar},
        {ErrorKind::Spelling, "spelling", ErrorClass::Spelling},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.rule);
        FoundError error;
        error.kind = c.kind;
        error.rule = c.rule;
        EXPECT_EQ(classify(error), c.expected);
    }

    FoundError error;
    error.rule = "g3__gn_les_1m__b3_a1_1";
    error.message = "Accord de nombre erroné";
    error.url = "https://example.org/regle";
    error.suggestions = {"chats", "chat"};
    // The place of "chat" in a line such as "Les chat", with the end not included.
    LspRange const range{{0, 4}, {0, 8}};
    Json const diagnostic = toDiagnostic(error, range, Severities{});
    EXPECT_EQ(diagnostic["code"], error.rule);
    EXPECT_EQ(diagnostic["codeDescription"]["href"], error.url);
    // In LSP 2 is a warning, the default for a grammar error.
    EXPECT_EQ(diagnostic["severity"], 2);
    EXPECT_EQ(diagnostic["source"], "quillproof");
    EXPECT_EQ(diagnostic["message"], error.message);
    // Reading the range back from the Json must give the one put in.
    EXPECT_EQ(rangeFromJson(diagnostic["range"]), range);

    auto const actions = codeActions(error, range, "file:///a", "chat");
    // The two suggestions come first, in their order, followed by the command to ignore the rule.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0]["edit"]["changes"]["file:///a"][0]["newText"], "chats");
    EXPECT_TRUE(actions[0]["isPreferred"].get<bool>());
    EXPECT_EQ(actions[2]["command"]["command"], IGNORE_RULE);
    EXPECT_EQ(actions[2]["command"]["arguments"][0], error.rule);

    // The same error becomes a spelling error without suggestions or link, so what remains is the
    // command to add the word.
    error.kind = ErrorKind::Spelling;
    error.suggestions.clear();
    error.url.clear();
    auto const spelling = codeActions(error, range, "file:///a", "chta");
    ASSERT_EQ(spelling.size(), 1u);
    EXPECT_EQ(spelling[0]["command"]["command"], ADD_WORD);
    // The word comes from the text passed in, not from the error.
    EXPECT_EQ(spelling[0]["command"]["arguments"][0], "chta");
    // An empty link leaves the member out, rather than sending an empty address.
    EXPECT_FALSE(toDiagnostic(error, range, Severities{}).contains("codeDescription"));

    // A probable name: one step below the spelling severity, Hint at the least.
    error.probableName = true;
    // The error is still a spelling error from above, so the spelling severity is the one that
    // counts. Error, 1, becomes 2 and Warning, 2, becomes 3, but Hint, 4, stays, since LSP has no
    // lower step.
    for (auto const& [given, expected] : {std::pair{Severity::Error, Severity::Warning},
                                          std::pair{Severity::Warning, Severity::Information},
                                          std::pair{Severity::Hint, Severity::Hint}})
    {
        Severities severities;
        severities.spelling = given;
        EXPECT_EQ(toDiagnostic(error, range, severities)["severity"], static_cast<int>(expected));
    }
}

namespace
{
// Numbers from the client are range-checked before they become integers:
// converting 1e300 would be undefined.
TEST(IntegerMember, OutOfRangeOrNotAnInteger_RefusedAsInvalidParams)
{
    struct Case
    {
        Json value;
        std::optional<std::int64_t> read; // nothing: refused
    };
    // The accepted range is that of a signed 32-bit integer: 2147483647 passes and one more is
    // refused. A number written as 3.0 is whole and passes. The largest unsigned value would turn
    // into -1 if it were converted without a check. Negative numbers are let through here; the
    // positions code moves them to the beginning of the text.
    Case const cases[] = {
        {3, 3},
        {-1, -1},
        {3.0, 3},
        {2147483647, 2147483647},
        {-2147483648LL, -2147483648LL},
        {2147483648LL, std::nullopt},
        {std::uint64_t(18446744073709551615ULL), std::nullopt},
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {2.5, std::nullopt},
        {"3", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.value.dump());
        Json const object{{"line", c.value}};
        if (c.read)
            EXPECT_EQ(quillproof::lsp::integerMember(object, "line"), *c.read);
        else
        {
            // Caught by hand because the code and the text of the error are checked too, not just
            // that something was thrown.
            try
            {
                quillproof::lsp::integerMember(object, "line");
                // Reached when no exception came, which would otherwise let the case pass.
                ADD_FAILURE() << "accepted";
            }
            catch (quillproof::lsp::RpcError const& error)
            {
                EXPECT_EQ(error.code(), quillproof::lsp::errc::INVALID_PARAMS);
                // The message names the member, so the client's side can tell which value was
                // wrong.
                EXPECT_NE(std::string(error.what()).find("\"line\""), std::string::npos);
            }
        }
    }
    // An absent member is refused like a bad one and does not count as 0.
    EXPECT_THROW(quillproof::lsp::integerMember(Json::object(), "line"), quillproof::lsp::RpcError);
}
} // namespace

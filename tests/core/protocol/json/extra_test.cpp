// Base64, the validity check, stripping and the incremental reader.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WJsonTestUtil.h"

using namespace wjtest;

namespace {

std::string encode(const std::string& bytes) { return takeUtf8(wjson_base64_encode(bytes.data(), unsigned(bytes.size()))); }

// Decodes and gives the bytes, or "<null>" when the library refused the text.
std::string decode(const char16_t* text) {
    // The odd start value gives the check below its meaning: a refused text must have its length
    // set to 0, not left at 77.
    unsigned len = 77;
    unsigned char* p = wjson_base64_decode(text, &len);
    std::string out = p ? std::string(reinterpret_cast<char*>(p), len) : "<null>";
    if (!p) {
        EXPECT_EQ(len, 0u);
    }
    wjson_free(p);
    return out;
}

// Records what a stream hands to its callbacks.
struct Recorder {
    std::vector<std::string> documents;
    int errors = 0;
    void* lastId = nullptr;
    wjson_node* kept = nullptr;  // an own handle taken in the callback
    bool keep = false;
    bool deleteInCallback = false;
    bool deleteOnError = false;
    wjson_stream* stream = nullptr;

    static void onDocument(wjson_node* root, void* id) {
        Recorder* r = self(id);
        r->documents.push_back(write(root));
        // Just the first document is kept, since a second copy would overwrite the handle that the
        // destructor releases.
        if (r->keep && !r->kept) r->kept = wjson_copy(root);
        if (r->deleteInCallback) wjson_stream_delete(r->stream);
    }
    static void onError(void* id) {
        Recorder* r = self(id);
        ++r->errors;
        if (r->deleteOnError) wjson_stream_delete(r->stream);
    }
    static Recorder* self(void* id);
    ~Recorder() { wjson_delete(kept); }
};

std::vector<std::pair<wjson_stream*, Recorder*>> g_streams;  // identifies SELF-identified streams

// A stream made with WJSON_STREAM_SELF passes itself as the id, not a recorder, so the registered
// streams are searched before the cast; casting such an id would treat a stream as a Recorder.
Recorder* Recorder::self(void* id) {
    for (auto& [s, r] : g_streams) {
        if (s == id) {
            r->lastId = id;
            return r;
        }
    }
    auto* r = static_cast<Recorder*>(id);
    r->lastId = id;
    return r;
}

wjson_stream* newStream(Recorder* r) {
    // The recorder is both the id handed back to the callbacks and the place where they find the
    // stream to delete, so it must outlive the stream's last push.
    r->stream = wjson_stream_new(&Recorder::onDocument, &Recorder::onError, r);
    return r->stream;
}

} // namespace

TEST(WJsonBase64, EncodeAndDecode) {
    EXPECT_EQ(encode(""), "");
    EXPECT_EQ(encode("a"), "YQ==");
    EXPECT_EQ(encode("ab"), "YWI=");
    EXPECT_EQ(encode("abc"), "YWJj");
    // The length 5 is spelled out because the literal contains a NUL. ff fe fd becomes //79, and
    // the remaining 00 01 becomes AAE=.
    EXPECT_EQ(encode(std::string("\xff\xfe\xfd\x00\x01", 5)), "//79AAE=");
    EXPECT_EQ(takeUtf8(wjson_base64_encode(nullptr, 3)), "");

    EXPECT_EQ(decode(u"YQ=="), "a");
    EXPECT_EQ(decode(u"YWI="), "ab");
    EXPECT_EQ(decode(u"YWJjYQ=="), "abca");
    // Q is 010000 and R is 010001; after Y just the top two of these bits complete the byte, so
    // both texts give 'a'.
    EXPECT_EQ(decode(u"YR=="), "a");  // bits beyond the last whole byte are ignored
    // The refused texts cover an empty text, a wrong total length, padding in the wrong place or
    // with too little before it, text after the padding, and characters outside the alphabet.
    for (const char16_t* bad : {u"", u"YQ=", u"YQ", u"Y=Q=", u"=YQQ", u"YQ?=", u"====", u"Y===", u"YQ==YQ==",
                                u"YQ\u00e9=", u"YQ= "}) {
        EXPECT_EQ(decode(bad), "<null>") << utf8(bad);
    }
    EXPECT_EQ(decode(nullptr), "<null>");
    unsigned char* noLength = wjson_base64_decode(u"YQ==", nullptr);  // the length is optional
    EXPECT_NE(noLength, nullptr);
    wjson_free(noLength);

    // The run holds all 256 byte values and begins with a NUL, so the result must be built from
    // the returned length. 256 bytes are 85 groups of three and one over, which also brings
    // padding in.
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    std::u16string text = u16(encode(all));
    EXPECT_EQ(decode(text.c_str()), all);
}

TEST(WJsonBase64, BytesOfAStringNode) {
    const unsigned char block[] = {0, 1, 2, 250, 251};
    Node n(wjson_new_int(u"bin", 1));
    // Setting bytes turns the number node into a string node holding Base64: 0 1 2 gives AAEC and
    // 250 251 gives +vs=.
    wjson_set_bytes(n.get(), block, sizeof block);
    EXPECT_EQ(wjson_type(n.get()), WJSON_STRING);
    unsigned len = 0;
    unsigned char* back = wjson_as_bytes(n.get(), &len);
    ASSERT_EQ(len, sizeof block);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), len), std::string(reinterpret_cast<const char*>(block), 5));
    wjson_free(back);
    EXPECT_EQ(str(n.get()), "AAEC+vs=");

    // Without a block the given length is disregarded and the string becomes empty; reading that
    // back as bytes fails like decoding an empty text, with null and length 0.
    wjson_set_bytes(n.get(), nullptr, 4);
    EXPECT_EQ(str(n.get()), "");
    len = 9;
    EXPECT_EQ(wjson_as_bytes(n.get(), &len), nullptr);
    EXPECT_EQ(len, 0u);
    Node number(wjson_new_int(nullptr, 5));
    EXPECT_EQ(wjson_as_bytes(number.get(), &len), nullptr);
    EXPECT_EQ(wjson_as_bytes(nullptr, &len), nullptr);
    EXPECT_EQ(wjson_set_bytes(nullptr, block, 1), nullptr);
}

TEST(WJsonValidity, Documents) {
    struct Row {
        std::u16string text;
        bool valid;
    };
    // The check is looser than strict JSON inside containers: empty array elements, keywords in
    // any case, hex and leading zeros pass. It still wants an array or object at the top, closed
    // brackets, strings and comments, and no comma before a closing brace.
    const Row rows[] = {
        {u"[1,]", true},
        {u"[,]", true},
        {u"[TRUE,False,NuLl]", true},
        {u"{}", true},
        {u"{\"a\":}", true},
        {u"{\"a\":1,\"b\":[1,{\"c\":null}]}", true},
        {u"[\"\\u00e9\\x41\\/\\\"\"]", true},
        {u"[0x1F,-1.5e+3,.5,+2,017]", true},
        {u"[1e5.5]", false},
        {u"[1e]", false},
        {u"[1e,]", false},
        {u"[0a]", false},
        {u"[1,", false},
        {u"{\"a\":1,}", false},
        {u"{a:1}", false},
        {u"[\"\\v\"]", false},
        {u"[\"\\u00g0\"]", false},
        {u"[\"open]", false},
        {u"[1]x", false},
        {u"[1] ", true},
        {u"[1]\n// done\n", true},
        {u"[1 /* open", false},
        {u"[truth]", false},
        {u"1", false},
        {u"", false},
        {u"[1:2]", false},
    };
    for (const Row& r : rows) EXPECT_EQ(wjson_is_valid(r.text.c_str()), r.valid) << utf8(r.text);
    EXPECT_FALSE(wjson_is_valid(nullptr));
    EXPECT_FALSE(wjson_is_valid_unformatted(nullptr));
    EXPECT_TRUE(wjson_is_valid_unformatted(u"[1,{\"a\":2}]"));
    EXPECT_FALSE(wjson_is_valid_unformatted(u"[1, 2]"));
}

TEST(WJsonValidity, DepthAndLengthLimits) {
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_TRUE(wjson_is_valid(u16(nested(128)).c_str()));
    EXPECT_FALSE(wjson_is_valid(u16(nested(129)).c_str()));
    // The text has 2^25 zeros between its brackets, 33554434 units, plus the NUL. Leading zeros
    // are accepted in the table above (017), so it is the length that must cause the refusal.
    std::vector<char16_t> longText((1u << 25) + 3, u'0');
    longText.front() = u'[';
    longText[longText.size() - 2] = u']';
    longText.back() = 0;
    EXPECT_FALSE(wjson_is_valid(longText.data()));
    EXPECT_FALSE(wjson_is_valid_unformatted(longText.data()));
}

TEST(WJsonValidity, Strip) {
    EXPECT_EQ(takeUtf8(wjson_strip(u"{ \"a b\" : \"x\\\"y\" , # c\n // d\n /* e */ \"z\" : 1 }")),
              R"({"a b":"x\"y","z":1})");
    // Closed comments vanish, but one left open leaves a # at the end; below, a stray character or
    // a lone slash outside strings ends the output there.
    EXPECT_EQ(takeUtf8(wjson_strip(u"[1] /* open")), "[1]#");
    EXPECT_EQ(takeUtf8(wjson_strip(u"[1]\u00e9[2]")), "[1]");
    EXPECT_EQ(takeUtf8(wjson_strip(u"[1]/[2]")), "[1]");
    EXPECT_EQ(wjson_strip(nullptr), nullptr);
}

TEST(WJsonStream, DocumentSplitAcrossPushes) {
    Recorder r;
    wjson_stream* s = newStream(&r);
    wjson_stream_push(s, u"  {\"a\":[1,");
    EXPECT_TRUE(r.documents.empty());
    // The ] and } inside the string must not close the array or object, and the words between two
    // documents are skipped without an error.
    wjson_stream_push(s, u"\"]}\"]}[2] garbage-free {\"b\"");
    EXPECT_EQ(r.documents, (std::vector<std::string>{R"({"a":[1,"]}"]})", "[2]"}));
    wjson_stream_push(s, u":true}");
    EXPECT_EQ(r.documents.back(), R"({"b":true})");
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.lastId, &r);
    wjson_stream_delete(s);
}

TEST(WJsonStream, ErrorsStopTheStreamUntilReset) {
    struct Row {
        std::vector<std::u16string> pushes;
        int documents;
    };
    const Row rows[] = {
        {{u"[x"}, 0},
        {{u"{\"a\":1", u":2"}, 0},
        {{u"[1,2", u"] [3", u"}"}, 1},
        {{u"[1]", u"{\"a\":1 /* open"}, 1},
        {{u"junk before [1 //]"}, 0},  // complete by its brackets, but no document
    };
    for (const Row& row : rows) {
        Recorder r;
        wjson_stream* s = newStream(&r);
        for (const auto& p : row.pushes) wjson_stream_push(s, p.c_str());
        // Each row fails once, at the push that makes the document impossible: {"a":1 alone is
        // merely incomplete until :2 follows. Documents finished before that still count.
        EXPECT_EQ(r.errors, 1) << utf8(row.pushes.back());
        EXPECT_EQ(int(r.documents.size()), row.documents);
        wjson_stream_push(s, u"[9]");  // ignored while invalid
        EXPECT_EQ(int(r.documents.size()), row.documents);
        wjson_stream_reset(s);
        wjson_stream_push(s, u"[9]");
        EXPECT_EQ(r.documents.back(), "[9]");
        wjson_stream_delete(s);
    }
}

TEST(WJsonStream, AtMostOneHundredTwentyEightDocumentsPerPush) {
    std::u16string many;
    for (int i = 0; i < 128; ++i) many += u"[1]";
    Recorder r;
    wjson_stream* s = newStream(&r);
    wjson_stream_push(s, many.c_str());
    EXPECT_EQ(r.documents.size(), 128u);
    EXPECT_EQ(r.errors, 0);
    // The count starts afresh with each push: the 128 earlier documents do not matter, the 129th
    // within this push does.
    wjson_stream_push(s, (many + u"[2]").c_str());
    EXPECT_EQ(r.errors, 1);
    wjson_stream_delete(s);
}

TEST(WJsonStream, CallbacksMayKeepTheDocumentOrDeleteTheStream) {
    Recorder r;
    r.keep = true;
    wjson_stream* s = wjson_stream_new(&Recorder::onDocument, &Recorder::onError, WJSON_STREAM_SELF);
    r.stream = s;
    // The stream has to be registered before the first push, or self would take it for a Recorder.
    g_streams.push_back({s, &r});
    wjson_stream_push(s, u"{\"k\":\"v\"}");
    EXPECT_EQ(r.lastId, s);
    ASSERT_NE(r.kept, nullptr);
    EXPECT_EQ(str(wjson_get(r.kept, u"k")), "v");

    r.deleteInCallback = true;
    wjson_stream_push(s, u"[1][2]");  // the stream goes away after the first document
    // Two documents in total: the object from the first push and [1]; [2] is not delivered once
    // the stream is gone.
    EXPECT_EQ(r.documents.size(), 2u);
    // The entry names a freed stream, and a later stream could get the same address.
    g_streams.clear();

    wjson_stream_push(nullptr, u"[1]");
    wjson_stream_reset(nullptr);
    wjson_stream_delete(nullptr);
    wjson_stream* quiet = wjson_stream_new(&Recorder::onDocument, nullptr, &r);
    wjson_stream_push(quiet, u"[x");  // no error callback: nothing to call
    wjson_stream_delete(quiet);
}

TEST(WJsonStream, ErrorCallbackMayDeleteTheStream) {
    // Run under AddressSanitizer this was a use of the freed stream.
    struct Row {
        const char16_t* push;
    };
    for (const Row& row : {Row{u"[x"}, Row{u"junk before [1 //]"}, Row{u"[1]{\"a\" /* open"}}) {
        Recorder r;
        r.deleteOnError = true;
        // The callback has freed the stream, so the test must neither push to it again nor delete
        // it.
        wjson_stream_push(newStream(&r), row.push);
        EXPECT_EQ(r.errors, 1) << utf8(row.push);
    }
    // The 129th document exceeds the limit per push, a further way to reach the error callback.
    std::u16string many;
    for (int i = 0; i < 129; ++i) many += u"[1]";
    Recorder r;
    r.deleteOnError = true;
    wjson_stream_push(newStream(&r), many.c_str());
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(r.documents.size(), 128u);
}

TEST(WJsonStream, DocumentArrivingOneCharacterAtATime) {
    // Every push adds one character; the verdict on the incomplete text must be
    // the same as for the whole text at once, including a comment still open.
    struct Row {
        std::u16string text;
        std::vector<std::string> documents;
        int errors;
    };
    const Row rows[] = {
        {u"{\"a\" : [1, \"]}\\\"\" ], // c ]\n \"b\":{\"c\":TRUE}} [2]",
         {R"({"a":[1,"]}\""],# c ]#"b":{"c":TRUE}})", "[2]"}, 0},
        {u"[1,]{\"a\" 1}", {"[1,]"}, 1},
        {u"[1 x]", {}, 1},
        {u"[\"\\q\"]", {}, 1},
        // A block comment still open when a push ends is read as the end of the text.
        {u"[1, /* a */ 2]", {}, 1},
        {u"{\"a\":1, /* a */ \"b\":2}", {R"({"a":1,# a #"b":2})"}, 0},
    };
    for (const Row& row : rows) {
        Recorder r;
        wjson_stream* s = newStream(&r);
        for (char16_t c : row.text) {
            const char16_t one[2] = {c, 0};
            wjson_stream_push(s, one);
        }
        EXPECT_EQ(r.documents, row.documents) << utf8(row.text);
        EXPECT_EQ(r.errors, row.errors) << utf8(row.text);
        wjson_stream_delete(s);
    }
}

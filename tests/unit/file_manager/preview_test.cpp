// Previews: media within and over the bound, text cut and probe, verdicts for
// things that must never be read (pipes, sockets, devices) and the failures.

#include <glib.h>
#include <gtest/gtest.h>

#include "file_manager/preview.hpp"
#include "tree.hpp"

namespace velto::file_manager {
namespace {

using test::TempTree;

// Checks which verdict preview gives for a path and what the result carries, both as fields and as
// JSON. kind_name turns the verdict into a word, so one table column can hold either a kind or an
// error text. File sizes are chosen around the media bound, the zero-byte probe and the text read
// size, where the verdict or the cut changes.
std::string kind_name(PreviewKind k) {
    switch (k) {
    case PreviewKind::media:
        return "media";
    case PreviewKind::big:
        return "big";
    case PreviewKind::binary:
        return "binary";
    case PreviewKind::text:
        return "text";
    }
    return "?";
}

// The offset must lie below size for the zero to be part of the content.
std::string zero_at(size_t offset, size_t size) {
    std::string s(size, 'a');
    s[offset] = '\0';
    return s;
}

TEST(Preview, KindsTable) {
    TempTree t;
    t.file("photo.PNG", std::string(1024, 'p'));
    t.sized("exact.mp4", kMediaBound);
    t.sized("over.webm", kMediaBound + 1);
    t.sized("video.mp4", 13 << 20);
    t.file("empty.txt");
    t.file("page.html", "<p>hi</p>");
    t.file("data.json", "{}");
    // The probe for a zero byte covers offsets 0 to 7,999. A zero at 8,000 is the first one
    // outside it, so that file still counts as text.
    t.file("zero-at-7999", zero_at(7'999, 9'000));
    t.file("zero-at-8000", zero_at(8'000, 9'000));
    t.fifo("pipe");
    t.fifo("pipe.png");
    t.socket("sock");
    // The name asks for media, but the target is a device without end. The type of the file has to
    // win over the extension, as it also does for pipe.png and folder.png.
    t.link("x.png", "/dev/zero");
    t.link("tty.txt", "/dev/tty");
    t.dir("folder.png");

    struct Case {
        const char* name;
        std::string path;
        std::string kind; // or the failure text
        // Compared for media rows only; the default lets the other rows leave it out.
        std::string mime = {};
    };
    // Path resolution demands a folder when a path ends in a slash, so "x.png/" fails with error
    // 20 although "x.png" gives a verdict.
    const Case cases[] = {
        {"media in capitals", t.path("photo.PNG"), "media", "image/png"},
        {"exactly the bound is still sent", t.path("exact.mp4"), "media", "video/mp4"},
        {"one byte over", t.path("over.webm"), "big"},
        {"13 MiB video", t.path("video.mp4"), "big"},
        {"empty text", t.path("empty.txt"), "text"},
        {"html is text", t.path("page.html"), "text"},
        {"json is text", t.path("data.json"), "text"},
        {"zero at 7,999", t.path("zero-at-7999"), "binary"},
        {"zero only at 8,000", t.path("zero-at-8000"), "text"},
        {"fifo never blocks", t.path("pipe"), "binary"},
        {"fifo with a media name", t.path("pipe.png"), "binary"},
        {"socket", t.path("sock"), "binary"},
        {"link to /dev/zero with a media name", t.path("x.png"), "binary"},
        {"link to a terminal device", t.path("tty.txt"), "binary"},
        {"folder", t.path("folder.png"), "Is a directory (os error 21)"},
        {"folder without extension", t.root(), "Is a directory (os error 21)"},
        {"missing", t.path("missing.txt"), "No such file or directory (os error 2)"},
        {"trailing slash after a device link", t.path("x.png/"), "Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = preview(c.path);
        std::string got = p ? kind_name(p->kind) : p.error().text;
        EXPECT_EQ(got, c.kind);
        if (p && p->kind == PreviewKind::media) {
            EXPECT_EQ(p->mime, c.mime);
        }
    }
}

TEST(Preview, MediaIsTheWholeFileInBase64) {
    TempTree t;
    t.file("a.svg", "<svg/>\n");
    auto p = preview(t.path("a.svg"));
    ASSERT_TRUE(p);
    // The 7 bytes encode as groups of 3, 3 and 1, which makes 12 characters with two padding signs
    // at the end.
    EXPECT_EQ(p->data, "PHN2Zy8+Cg==");
    EXPECT_EQ(to_json(*p).dump(),
              R"({"data":"PHN2Zy8+Cg==","kind":"media","mime":"image/svg+xml"})");

    t.sized("exact.mp4", kMediaBound);
    auto exact = preview(t.path("exact.mp4"));
    ASSERT_TRUE(exact);
    // Base64 turns 3 bytes into 4 characters. This size is exact only while kMediaBound is a
    // multiple of 3; otherwise padding would add one more group.
    EXPECT_EQ(exact->data.size(), kMediaBound / 3 * 4);
}

TEST(Preview, MediaTable) {
    const std::pair<const char*, const char*> rows[] = {
        {"png", "image/png"},       {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},       {"bmp", "image/bmp"},   {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},    {"webp", "image/webp"}, {"avif", "image/avif"},
        {"pdf", "application/pdf"}, {"mp3", "audio/mpeg"},  {"ogg", "audio/ogg"},
        {"wav", "audio/wav"},       {"mp4", "video/mp4"},   {"webm", "video/webm"},
    };
    for (auto [ext, mime] : rows)
        EXPECT_EQ(media_type(ext), mime) << ext;
    // The lookup itself is case-sensitive: "PNG" is not found, though photo.PNG previews as media,
    // so the case is folded before the lookup. html and json are left out and so end up as text.
    for (const char* ext : {"html", "json", "txt", "", "PNG", "tiff"})
        EXPECT_FALSE(media_type(ext)) << ext;
}

TEST(Preview, TextIsOneReadOfAtMost256KiB) {
    TempTree t;
    // 1 MiB is four times the 256 KiB that one read may return.
    t.file("big.log", std::string(1 << 20, 'l'));
    auto big = preview(t.path("big.log"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->text.size(), kTextReadSize);
    EXPECT_TRUE(big->truncated);

    // The cut falls inside "é" (2 bytes): the half character becomes U+FFFD.
    t.file("cut.txt", std::string(kTextReadSize - 1, 'a') + "\xC3\xA9" + "tail");
    auto cut = preview(t.path("cut.txt"));
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->truncated);
    // The last four bytes are one "a" and the three bytes of U+FFFD. The text can thus be longer
    // than what was read: here kTextReadSize - 1 + 3 bytes.
    EXPECT_EQ(cut->text.substr(cut->text.size() - 4), "a\xEF\xBF\xBD");

    // The byte 0xFF never occurs in valid UTF-8. It is replaced where it stands, and that alone
    // does not count as truncated.
    t.file("small.txt", "h\xffi");
    auto small = preview(t.path("small.txt"));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->text, "h\xEF\xBF\xBDi");
    EXPECT_FALSE(small->truncated);
    EXPECT_EQ(to_json(*small).dump(),
              "{\"kind\":\"text\",\"text\":\"h\xEF\xBF\xBDi\",\"truncated\":false}");

    // /proc reports size 0: nothing is read, and nothing counts as cut.
    auto proc = preview("/proc/self/status");
    ASSERT_TRUE(proc);
    EXPECT_EQ(proc->text, "");
    EXPECT_FALSE(proc->truncated);
}

TEST(Preview, VerdictJson) {
    Preview p;
    p.kind = PreviewKind::big;
    // These verdicts carry the kind alone, with no empty data or text fields.
    EXPECT_EQ(to_json(p).dump(), R"({"kind":"big"})");
    p.kind = PreviewKind::binary;
    EXPECT_EQ(to_json(p).dump(), R"({"kind":"binary"})");
}

TEST(Preview, UnreadableFile) {
    TempTree t;
    ::chmod(t.root().c_str(), 0755);
    // The root is 0755, so another user can reach the file and only its own mode 0600 stops the
    // read.
    t.file("secret.txt", "s");
    ::chmod(t.path("secret.txt").c_str(), 0600);
    EXPECT_EQ(test::as_nobody([&] {
                  auto p = preview(t.path("secret.txt"));
                  return p ? std::string("read") : p.error().text;
              }),
              "Permission denied (os error 13)");
}

} // namespace
} // namespace velto::file_manager
